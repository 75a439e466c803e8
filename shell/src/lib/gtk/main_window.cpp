#include "lib/gtk/main_window.h"

#include <optional>
#include <string>

#include "config/app_config.h"
#include "lib/core/accelerator.h"
#include "lib/core/color.h"
#include "lib/core/containment.h"
#include "lib/core/navigation.h"
#include "lib/gtk/containment.h"
#include "lib/gtk/load_failures.h"
#include "lib/gtk/navigation.h"
#include "lib/gtk/start_page.h"
#include "lib/gtk/test_probe.h"
#include "lib/gtk/timers.h"
#include "lib/gtk/update.h"
#include "lib/gtk/web_context.h"
#include "lib/gtk/window_fit.h"
#include "lib/gtk/window_state.h"
#include "lib/updater/update_switch.h"

namespace duvarel {
namespace {

GdkRGBA to_gdk(Rgba c) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
}

std::string hex(Rgba c) {
    char text[8];
    g_snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// The game's view: its loads feed the load watch, then (while the start page is in front) the
// hand-over. A load that ends in a page of the window's own counts for nothing more.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    App& app = *static_cast<App*>(data);
    const char* shown = webkit_web_view_get_uri(view);  // none after a first load that failed
    if (event == WEBKIT_LOAD_COMMITTED) {
        std::optional<ParsedUrl> url = parse_url(shown ? shown : "");
        check_shown_document(app);
        gtk_widget_show(GTK_WIDGET(view));
        apply_drawing_policy(app);  // once the page has committed: changed at load start, it does not take
        // The window's colour is for the start page; a game page that sets no background is readable.
        GdkRGBA background = url && is_local_address(*url) ? app.background : GdkRGBA{1, 1, 1, 1};
        webkit_web_view_set_background_color(view, &background);
    }
    if (event == WEBKIT_LOAD_REDIRECTED) return;
    LoadEventKind kind = event == WEBKIT_LOAD_STARTED     ? LoadEventKind::started
                         : event == WEBKIT_LOAD_COMMITTED ? LoadEventKind::committed
                                                          : LoadEventKind::finished;
    if (load_event(app, {kind})) return;
    if (event == WEBKIT_LOAD_FINISHED && shown && *shown)
        handover_event(app, HandoverEvent::game_page_finished);
    if (event == WEBKIT_LOAD_COMMITTED) handover_event(app, HandoverEvent::game_page_committed);
}

gboolean on_accelerator_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    App& app = *static_cast<App*>(data);
    bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    unsigned key = enter ? kVirtualKeyEnter : event->keyval == GDK_KEY_F11 ? kVirtualKeyF11 : 0u;
    bool alt = (event->state & GDK_MOD1_MASK) != 0;
    int kind = alt ? kKeyEventKindSystemKeyDown : kKeyEventKindKeyDown;
    if (!is_fullscreen_toggle(kind, key)) return FALSE;
    if (fullscreen_after_toggle(app.fullscreen)) {
        gtk_window_fullscreen(app.window);
    } else {
        gtk_window_unfullscreen(app.window);
    }
    return TRUE;
}

// The engine can fail in its own teardown when the view goes while the page is in full screen:
// then the client ends without taking the window down, its state saved as usual.
gboolean on_close_in_page_fullscreen(GtkWidget*, GdkEvent*, gpointer data) {
    auto& app = *static_cast<App*>(data);
    if (!app.page_fullscreen || !app.application) return FALSE;
    g_application_quit(G_APPLICATION(app.application));
    return TRUE;
}

// A page that takes the whole screen could draw a desktop or a password prompt of its own: for a
// few seconds the player is told the game is in full screen, and how to leave it.
constexpr char kFullscreenNoticeText[] = "O jogo está em tela cheia. Pressione Esc para sair.";
constexpr guint kFullscreenNoticeMs = 4000;

void hide_fullscreen_notice(App& app) {
    remove_source(app.fullscreen_notice_timer);
    if (!gtk_widget_get_visible(app.fullscreen_notice)) return;
    gtk_widget_hide(app.fullscreen_notice);
    probe_event("fullscreen-notice hidden");
}

void show_fullscreen_notice(App& app) {
    gtk_widget_show(app.fullscreen_notice);
    start_timer<&App::fullscreen_notice_timer, hide_fullscreen_notice>(app, kFullscreenNoticeMs);
    probe_event(std::string("fullscreen-notice shown ") + kFullscreenNoticeText);
}

GtkWidget* make_fullscreen_notice() {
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

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<App*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

}  // namespace

Result<GtkWindow*> create_main_window(App& app) {
    const AppConfig& config = app_config();
    const WindowConfig& w = config.window;
    Rgba background = parse_background_color(w.background);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_role(window, "main");
    gtk_window_set_title(window, config.productName.c_str());
    gtk_window_set_default_size(window, static_cast<int>(w.width), static_cast<int>(w.height));
    fit_window_to_screen(window,
                         {static_cast<std::uint32_t>(w.minWidth), static_cast<std::uint32_t>(w.minHeight)});
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + hex(background) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    Result<WebKitWebContext*> made = create_web_context(app);
    if (!made) {
        gtk_widget_destroy(GTK_WIDGET(window));
        return Error{made.error()};
    }
    WebKitWebContext* context = *made;
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    probe_prepare_content(content);
    WebKitWebView* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "website-policies",
                                     policies, "user-content-manager", content, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    GdkRGBA rgba = to_gdk(background);
    app.background = rgba;
    webkit_web_view_set_background_color(view, &rgba);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    app.engine_drawing = webkit_settings_get_hardware_acceleration_policy(settings);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // In its own process: it shows while the game's process starts, and ends when it gives way.
    WebKitWebView* start = create_start_view(app, context, rgba);
    g_object_unref(context);

    app.window = window;
    app.view = view;
    app.start_view = start;
    probe_attach(app);
    GtkWidget* layers = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(view));
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), GTK_WIDGET(start));
    app.fullscreen_notice = make_fullscreen_notice();
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), app.fullscreen_notice);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(layers), app.fullscreen_notice, TRUE);
    // Not shown before it has a page: drawing the empty document first would hold up the game's.
    gtk_widget_set_no_show_all(GTK_WIDGET(view), TRUE);
    gtk_container_add(GTK_CONTAINER(window), layers);
    if (app.application) gtk_window_set_application(window, app.application);  // it ends with its window
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &app);

    if (w.startMaximized) gtk_window_maximize(window);
    if (w.startFullscreen) gtk_window_fullscreen(window);
    // The loads go out before the window is shown: the game is the first thing its view draws. The
    // engine reports their progress from the event loop, once the setup hook has returned.
    webkit_web_view_load_uri(view, config.gameUrl.c_str());
    webkit_web_view_load_uri(start, std::string(kStartPageUrl).c_str());
    window_state_window_created(app, window, "main");
    gtk_widget_show_all(GTK_WIDGET(window));  // visible, as windows are unless told otherwise
    return window;
}

void configure_webview(App& app) {
    g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
    g_signal_connect(app.view, "create", G_CALLBACK(on_create), &app);
    g_signal_connect(app.view, "context-menu", G_CALLBACK(on_context_menu), &app);
    g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);
    g_signal_connect(app.view, "load-failed", G_CALLBACK(on_load_failed), &app);
    g_signal_connect(app.view, "load-failed-with-tls-errors", G_CALLBACK(on_certificate_refused), &app);
    g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
    g_signal_connect(app.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed),
                     &app);
    g_signal_connect(app.view, "script-dialog", G_CALLBACK(on_script_dialog), &app);
    g_signal_connect(app.view, "remove", G_CALLBACK(on_view_child_removed), &app);
    start_page_process_probe(app);
    g_signal_connect(app.window, "key-press-event", G_CALLBACK(on_accelerator_key), &app);
    attach_containment(app);
    g_signal_connect(app.view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
                         if (!permission_granted(PermissionKind::fullscreen)) return TRUE;
                         static_cast<App*>(data)->page_fullscreen = true;
                         show_fullscreen_notice(*static_cast<App*>(data));
                         return FALSE;  // the page goes full screen
                     }),
                     &app);
    g_signal_connect(app.view, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         static_cast<App*>(data)->page_fullscreen = false;
                         hide_fullscreen_notice(*static_cast<App*>(data));
                         return FALSE;
                     }),
                     &app);
    g_signal_connect(app.window, "delete-event", G_CALLBACK(on_close_in_page_fullscreen), &app);
}

Status setup_hook(App& app) {
    const AppConfig& config = app_config();  // first use: parses the embedded file
    if (app.context.default_icon) gtk_window_set_default_icon(app.context.default_icon);
    Result<GtkWindow*> window = create_main_window(app);
    if (!window) return Error{window.error()};
    configure_webview(app);
    probe_ready(app);
    if (update_check_allowed(config.updater.enabled)) start_update_check(app);
    return ok_status();
}

}  // namespace duvarel
