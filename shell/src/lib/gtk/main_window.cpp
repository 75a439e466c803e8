#include "lib/gtk/main_window.h"

#include <string>

#include "lib/core/color.h"
#include "lib/core/navigation.h"
#include "lib/gtk/containment.h"
#include "lib/gtk/cookies.h"
#include "lib/gtk/fullscreen.h"
#include "lib/gtk/game_mode.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/load_failures.h"
#include "lib/gtk/navigation.h"
#include "lib/gtk/page_memory.h"
#include "lib/gtk/page_process.h"
#include "lib/gtk/renderer.h"
#include "lib/gtk/site_data.h"
#include "lib/gtk/start_page.h"
#include "lib/gtk/test_probe.h"
#include "lib/gtk/text_scale.h"
#include "lib/gtk/update.h"
#include "lib/gtk/web_context.h"
#include "lib/gtk/web_platform.h"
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

}  // namespace

Result<GtkWindow*> create_main_window(App& app) {
    const AppConfig& config = app.config.settings;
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
    tell_storage_bound(content, site_data_bytes(app.profile));
    WebKitWebView* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "website-policies",
                                     policies, "user-content-manager", content, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    g_object_unref(context);
    enable_game_features(view);
    GdkRGBA rgba = to_gdk(background);
    webkit_web_view_set_background_color(view, &rgba);
    // The start page in front, in a view of its own, until the game is ready to be seen.
    WebKitWebView* start = create_start_page(view, rgba).view;

    app.window = window;
    app.view = view;
    probe_attach(window, view, start);
    GtkWidget* layers = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(view));
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), GTK_WIDGET(start));
    // Not shown before it has a page: drawing the empty document first would hold up the game's.
    gtk_widget_set_no_show_all(GTK_WIDGET(view), TRUE);
    gtk_container_add(GTK_CONTAINER(window), layers);
    if (app.application) gtk_window_set_application(window, app.application);  // it ends with its window

    if (w.startMaximized) gtk_window_maximize(window);
    if (w.startFullscreen) gtk_window_fullscreen(window);
    // The loads go out before the window is shown: the game is the first thing its view draws. The
    // engine reports their progress from the event loop, once the setup hook has returned.
    forget_service_workers(view,
                           [view, game = config.gameUrl] { webkit_web_view_load_uri(view, game.c_str()); });
    webkit_web_view_load_uri(start, std::string(kStartPageUrl).c_str());
    window_state_window_created(app, window, "main");
    if (app.game_mode) gtk_window_fullscreen(window);  // whatever the saved state says
    gtk_widget_show_all(GTK_WIDGET(window));           // visible, as windows are unless told otherwise
    return window;
}

// Each concern of the game's view keeps its state in a record of its own, kept with the view or
// the window; the order of the connections is the order in which the view's handlers run.
void attach_game_view_handlers(App& app) {
    WebKitWebView* view = app.view;
    attach_drawing_watch(app, view);  // first: a page process it does not bring back stays ended
    attach_navigation(view);
    attach_page_process_watch(view);
    attach_page_memory_watch(view);
    ClientPages& pages = client_pages(view, app.config.settings);
    attach_cookie_bound(view, attach_load_watch(view, pages, *kept_with<StartPage>(view)));
    attach_fullscreen(app.window, view);
    attach_keep_awake(app);
    attach_covered_pause(app);
    attach_containment(app.window, view, pages);
    attach_text_scale(view);
    if (app.game_mode) attach_on_screen_keyboard(view);
}

Status setup_hook(App& app) {
    app.config.settings = load_app_config();
    const AppConfig& config = app.config.settings;
    if (app.default_icon) gtk_window_set_default_icon(app.default_icon);
    Result<GtkWindow*> window = create_main_window(app);
    if (!window) return Error{window.error()};
    attach_game_view_handlers(app);
    say_capabilities(app.view, config);  // once the client has started: a failed start says one line
    probe_ready();
    if (update_check_allowed(config.updater.enabled)) {
        start_update_check(app);
    } else {
        probe_event("update-check switched off");  // test builds: no check, so no request, will come
    }
    return ok_status();
}

}  // namespace duvarel
