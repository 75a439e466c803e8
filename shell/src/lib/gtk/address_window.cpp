/*
 * Opens a small window with the address in a read-only field and buttons to copy it or close,
 * without blocking the caller. `links` tracks the window and its field: the first call builds
 * them, later calls only swap the text, and the destroy handler clears both so that the next call
 * builds anew.
 */
#include "lib/gtk/address_window.h"

#include <gtk/gtk.h>

#include "lib/core/desktop.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
void show_address_to_copy(OutsideLinks& links, const std::string& address) {
    if (links.copy_window) {
        gtk_entry_set_text(GTK_ENTRY(links.copy_entry), address.c_str());
        probe_dialog(GTK_WINDOW(links.copy_window));
        return;
    }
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
    // Only response 1 copies; the other button and closing the window just destroy it. The text is
    // read at the click, so a replaced address is the one copied, and before the destroy that
    // takes the field with it.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer e) {
                         if (response == 1) {
                             GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                             gtk_clipboard_set_text(clipboard, gtk_entry_get_text(GTK_ENTRY(e)), -1);
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     entry);
    // Runs however the window goes away. The fields are cleared before the reference is released,
    // because `links` may not outlive the context's last reference.
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* l = static_cast<OutsideLinks*>(data);
                         l->copy_window = nullptr;
                         l->copy_entry = nullptr;
                         g_object_unref(l->context);
                     }),
                     &links);
    // Paired with the unref in the destroy handler; the early return above takes no second
    // reference for a window already open.
    g_object_ref(links.context);  // the links stay while the window is open
    links.copy_window = dialog;
    links.copy_entry = entry;
    gtk_widget_show_all(dialog);
    probe_dialog(GTK_WINDOW(dialog));
}

}  // namespace duvarel
