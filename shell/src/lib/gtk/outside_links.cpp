#include "lib/gtk/outside_links.h"

#include <gtk/gtk.h>

#include <optional>

#include "lib/core/desktop.h"
#include "lib/core/navigation.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

// Nothing could open the address: the player gets it to copy, in a small window of its own.
void show_address_to_copy(const std::string& address) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", kNoBrowserText);
    gtk_window_set_title(GTK_WINDOW(dialog), "Duvarel");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Copiar", 1, "Fechar", 2, nullptr);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), address.c_str());
    gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 48);
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE,
                       FALSE, 0);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer e) {
                         if (response == 1) {
                             GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                             gtk_clipboard_set_text(clipboard, gtk_entry_get_text(GTK_ENTRY(e)), -1);
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     entry);
    gtk_widget_show_all(dialog);
    probe_dialog(GTK_WINDOW(dialog));
}

}  // namespace

// The desktop's default handler; failing that, xdg-open (which also reaches the desktop portal);
// failing that, the address shown to copy. Never silence.
void open_externally(const std::string& address) {
    std::optional<ParsedUrl> url = parse_url(address);
    if (!url || !is_external_web_address(*url)) return;
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url->serialized.c_str(), nullptr, &error)) return;
    g_clear_error(&error);
    const char* argv[] = {"/usr/bin/xdg-open", url->serialized.c_str(), nullptr};
    GPid pid = 0;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid, &error)) {
        g_clear_error(&error);
        show_address_to_copy(url->serialized);
        return;
    }
    g_child_watch_add(
        pid,
        +[](GPid child, gint status, gpointer data) {
            auto* text = static_cast<std::string*>(data);
            if (!g_spawn_check_wait_status(status, nullptr)) show_address_to_copy(*text);
            g_spawn_close_pid(child);
            delete text;
        },
        new std::string(url->serialized));
}

}  // namespace duvarel
