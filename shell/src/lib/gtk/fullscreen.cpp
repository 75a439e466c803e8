#include "lib/gtk/fullscreen.h"

#include <string>

#include "lib/core/accelerator.h"
#include "lib/core/containment.h"
#include "lib/core/web_platform.h"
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

// The script world the client's own scripts run in, apart from the page's.
constexpr char kClientScriptWorldName[] = "duvarel";

// The engine takes every Esc (and F) in the page's full screen to leave it, and the page never sees
// them: the client takes these keys before the engine does and hands the page their key events
// itself, from a script world of the client's own (the page's scripts cannot reach it). A held Esc
// leaves full screen.
void send_key(Fullscreen& fullscreen, const GdkEventKey* event, unsigned virtual_key, bool repeat) {
    PageKey key{.down = event->type == GDK_KEY_PRESS,
                .virtual_key = virtual_key,
                .shift = (event->state & GDK_SHIFT_MASK) != 0,
                .ctrl = (event->state & GDK_CONTROL_MASK) != 0,
                .alt = (event->state & GDK_MOD1_MASK) != 0,
                .repeat = repeat};
    webkit_web_view_evaluate_javascript(fullscreen.view, page_key_script(key).c_str(), -1,
                                        kClientScriptWorldName, nullptr, nullptr, nullptr, nullptr);
}

void leave_page_fullscreen(Fullscreen& fullscreen) {
    fullscreen.escape_down = false;
    probe_event("fullscreen left by a held Esc");
    webkit_web_view_evaluate_javascript(fullscreen.view,
                                        "document.exitFullscreen && document.exitFullscreen()", -1,
                                        kClientScriptWorldName, nullptr, nullptr, nullptr, nullptr);
}

unsigned virtual_key_of(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Escape: return kVirtualKeyEscape;
        case GDK_KEY_f:
        case GDK_KEY_F: return kVirtualKeyF;
        default: return 0;
    }
}

gboolean on_fullscreen_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& fullscreen = *static_cast<Fullscreen*>(data);
    unsigned key = virtual_key_of(event->keyval);
    bool pressed = event->type == GDK_KEY_PRESS;
    bool escape = key == kVirtualKeyEscape;
    // the release of an Esc pressed in full screen is the page's, also after a held Esc left it
    bool fullscreen_now = fullscreen.page_fullscreen || (escape && !pressed && fullscreen.escape_down);
    FullscreenKeyRoute route = fullscreen_key_route(key, fullscreen_now);
    if (route == FullscreenKeyRoute::as_usual) return FALSE;
    bool repeat = pressed && escape && fullscreen.escape_down;
    send_key(fullscreen, event, key, repeat);
    if (route != FullscreenKeyRoute::to_page_held_leaves) return TRUE;
    if (pressed && !fullscreen.escape_down) {
        fullscreen.escape_down = true;
        start_timer<Fullscreen, &Fullscreen::escape_hold, leave_page_fullscreen>(fullscreen,
                                                                                 kLeaveFullscreenHoldMs);
    } else if (!pressed) {
        remove_source(fullscreen.escape_hold);
        fullscreen.escape_down = false;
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
constexpr char kFullscreenNoticeText[] = "Mantenha Esc pressionado para sair da tela cheia";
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
    remove_source(fullscreen.escape_hold);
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
    fullscreen.view = view;
    fullscreen.notice = make_notice();
    GtkOverlay* layers = GTK_OVERLAY(gtk_widget_get_parent(GTK_WIDGET(view)));
    gtk_overlay_add_overlay(layers, fullscreen.notice);
    gtk_overlay_set_overlay_pass_through(layers, fullscreen.notice, TRUE);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_accelerator_key), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_fullscreen_key), &fullscreen);
    g_signal_connect(window, "key-release-event", G_CALLBACK(on_fullscreen_key), &fullscreen);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), &fullscreen);
    g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), &fullscreen);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_close_in_page_fullscreen), &fullscreen);
}

}  // namespace duvarel
