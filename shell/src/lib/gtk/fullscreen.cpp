#include "lib/gtk/fullscreen.h"

#include <string>

#include "lib/core/accelerator.h"
#include "lib/core/containment.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

// The window's own state, as the window manager last reported it.
bool window_fullscreen(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

gboolean on_accelerator_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
    bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    unsigned key = enter ? kVirtualKeyEnter : event->keyval == GDK_KEY_F11 ? kVirtualKeyF11 : 0u;
    bool alt = (event->state & GDK_MOD1_MASK) != 0;
    int kind = alt ? kKeyEventKindSystemKeyDown : kKeyEventKindKeyDown;
    if (!is_fullscreen_toggle(kind, key)) return FALSE;
    auto* window = GTK_WINDOW(widget);
    if (fullscreen_after_toggle(window_fullscreen(window))) {
        gtk_window_fullscreen(window);
    } else {
        gtk_window_unfullscreen(window);
    }
    return TRUE;
}

// The engine can fail in its own teardown when the view goes while the page is in full screen:
// then the client ends without taking the window down, its state saved as usual.
gboolean on_close_in_page_fullscreen(GtkWidget*, GdkEvent*, gpointer data) {
    auto& fullscreen = *static_cast<Fullscreen*>(data);
    GtkApplication* application = gtk_window_get_application(fullscreen.window);
    if (!fullscreen.page_fullscreen || !application) return FALSE;
    g_application_quit(G_APPLICATION(application));
    return TRUE;
}

// A page that takes the whole screen could draw a desktop or a password prompt of its own: for a
// few seconds the player is told the game is in full screen, and how to leave it.
constexpr char kFullscreenNoticeText[] = "O jogo está em tela cheia. Pressione Esc para sair.";
constexpr guint kFullscreenNoticeMs = 4000;

void hide_notice(Fullscreen& fullscreen) {
    remove_source(fullscreen.notice_timer);
    if (!gtk_widget_get_visible(fullscreen.notice)) return;
    gtk_widget_hide(fullscreen.notice);
    probe_event("fullscreen-notice hidden");
}

gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
    if (!permission_granted(PermissionKind::fullscreen)) return TRUE;
    auto& fullscreen = *static_cast<Fullscreen*>(data);
    fullscreen.page_fullscreen = true;
    gtk_widget_show(fullscreen.notice);
    start_timer<Fullscreen, &Fullscreen::notice_timer, hide_notice>(fullscreen, kFullscreenNoticeMs);
    probe_event(std::string("fullscreen-notice shown ") + kFullscreenNoticeText);
    return FALSE;  // the page goes full screen
}

gboolean on_leave_fullscreen(WebKitWebView*, gpointer data) {
    auto& fullscreen = *static_cast<Fullscreen*>(data);
    fullscreen.page_fullscreen = false;
    hide_notice(fullscreen);
    return FALSE;
}

GtkWidget* make_notice() {
    GtkWidget* label = gtk_label_new(kFullscreenNoticeText);
    gtk_widget_set_name(label, "aviso-tela-cheia");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        "#aviso-tela-cheia { background-color: rgba(20, 20, 20, 0.9); color: #ffffff;"
        " padding: 12px 20px; border-radius: 8px; font-size: 15px; }",
        -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(label, GTK_ALIGN_START);
    gtk_widget_set_margin_top(label, 32);
    gtk_widget_set_no_show_all(label, TRUE);
    return label;
}

}  // namespace

void attach_fullscreen(GtkWindow* window, WebKitWebView* view) {
    Fullscreen& fullscreen = keep_with(window, new Fullscreen{});
    fullscreen.window = window;
    fullscreen.notice = make_notice();
    GtkOverlay* layers = GTK_OVERLAY(gtk_widget_get_parent(GTK_WIDGET(view)));
    gtk_overlay_add_overlay(layers, fullscreen.notice);
    gtk_overlay_set_overlay_pass_through(layers, fullscreen.notice, TRUE);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_accelerator_key), nullptr);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), &fullscreen);
    g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), &fullscreen);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_close_in_page_fullscreen), &fullscreen);
}

}  // namespace duvarel
