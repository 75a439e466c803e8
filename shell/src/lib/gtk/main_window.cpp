#include "lib/gtk/main_window.h"

#include <string>

#include "config/app_config.h"
#include "lib/core/accelerator.h"
#include "lib/core/color.h"
#include "lib/core/desktop.h"
#include "lib/core/navigation.h"
#include "lib/core/test_certificate.h"
#include "lib/core/web_error.h"
#include "lib/gtk/local_scheme.h"
#include "lib/gtk/test_probe.h"
#include "lib/gtk/update.h"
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

// ---- Navigation ------------------------------------------------------------------------------

// Whether the window may show the address; the others go to the default browser. The page's
// process applies this to every top-level request before it is sent (the navigation guard);
// here it is the second line, for a document that reached the window without it.
bool on_navigation(const ParsedUrl& url) {
    const AppConfig& config = app_config();
    bool allowed = is_navigation_allowed(url, config.allowedHosts, config.gamePath);
    if (!allowed) open_externally(url.serialized);
    return allowed;
}

// No page ever gets a second window: its address goes to the default browser.
void on_new_window(const ParsedUrl& url) {
    open_externally(url.serialized);
}

// The engine reports a frame's navigations like the window's own, so navigations are not filtered
// here (frames load freely); new windows are refused, and a top-level document that is not
// allowed is refused when its answer arrives.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
        if (url && on_navigation(*url)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        is_new_window_click(webkit_navigation_action_get_mouse_button(action), modifiers & GDK_CONTROL_MASK,
                            modifiers & GDK_SHIFT_MASK, modifiers & GDK_MOD1_MASK,
                            modifiers & GDK_META_MASK)) {
        type = WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (url) on_new_window(*url);
        webkit_policy_decision_ignore(decision);
    } else {
        webkit_policy_decision_use(decision);
    }
    return TRUE;
}

// The navigation guard in the page's process refused a top-level address.
gboolean on_web_process_message(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kRefusedNavigationMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        open_externally(g_variant_get_string(parameters, nullptr));
    }
    return TRUE;
}

// Every load of the blocking scheme fails as cancelled: the window stays where it was.
void on_blocked_request(WebKitURISchemeRequest* request, gpointer) {
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

std::string app_folder(const char* base, const std::string& identifier) {
    gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

// The folder of the navigation guard: beside the program in a build tree, else where it is installed.
std::string web_process_folder(const App& app) {
    if (!app.executable.empty()) {
        gchar* dir = g_path_get_dirname(app.executable.c_str());
        std::string beside = app_folder(dir, "web-process");
        g_free(dir);
        if (g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR)) return beside;
    }
    return DUVAREL_WEB_PROCESS_DIR;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no browser menu
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (std::optional<ParsedUrl> url = parse_url(uri ? uri : "")) on_new_window(*url);
    return nullptr;
}

// ---- Timers ----------------------------------------------------------------------------------

void remove_source(guint& id) {
    if (id) g_source_remove(id);
    id = 0;
}

// A one-shot timer kept in the handle: (re)started here, its field cleared when it fires.
template <guint App::*timer, void (*fire)(App&)>
void start_timer(App& app, guint milliseconds) {
    remove_source(app.*timer);
    app.*timer = g_timeout_add(
        milliseconds,
        [](gpointer p) -> gboolean {
            App& a = *static_cast<App*>(p);
            a.*timer = 0;
            fire(a);
            return G_SOURCE_REMOVE;
        },
        &app);
}

// ---- The start page in front of the loading game -------------------------------------------

void apply_drawing_policy(App& app) {
    const char* uri = webkit_web_view_get_uri(app.view);
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    WebKitSettings* settings = webkit_web_view_get_settings(app.view);
    WebKitHardwareAccelerationPolicy policy = url && draws_accelerated(*url, app.start_view != nullptr)
                                                  ? app.engine_drawing
                                                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
        webkit_settings_set_hardware_acceleration_policy(settings, policy);
    }
}

void hand_over_if_due(App& app) {
    if (!app.start_view || !start_page_gives_way(app.handover)) return;
    gtk_widget_destroy(GTK_WIDGET(app.start_view));  // its process ends with it
    apply_drawing_policy(app);
    gtk_widget_grab_focus(GTK_WIDGET(app.view));
}

// Called from the start page's own signals: the view is taken down once they have returned.
void start_page_left(App& app) {
    app.handover.start_page_left = true;
    g_idle_add(
        [](gpointer p) -> gboolean {
            hand_over_if_due(*static_cast<App*>(p));
            return G_SOURCE_REMOVE;
        },
        &app);
}

void game_view_ready(App& app) {
    remove_source(app.committed_timer);
    app.handover.game_view_ready = true;
    hand_over_if_due(app);
}

// The start page stays on the local origin; leaving for the game (or anywhere else) is its cue.
gboolean on_start_view_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && url && is_local_address(*url)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    start_page_left(*static_cast<App*>(data));
    return TRUE;
}

gboolean on_start_view_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer data) {
    start_page_left(*static_cast<App*>(data));
    return TRUE;
}

void on_start_view_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    start_page_left(*static_cast<App*>(data));
}

void on_start_view_destroyed(GtkWidget*, gpointer data) {
    App& app = *static_cast<App*>(data);
    app.start_view = nullptr;
    remove_source(app.start_page_timer);
    remove_source(app.committed_timer);
}

WebKitWebView* create_start_view(App& app, WebKitWebContext* context, const GdkRGBA& background) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    webkit_web_view_set_background_color(view, &background);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_start_view_policy), &app);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &app);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_start_view_failed), &app);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_start_view_terminated), &app);
    g_signal_connect(view, "destroy", G_CALLBACK(on_start_view_destroyed), &app);
    start_timer<&App::start_page_timer, start_page_left>(app, kStartPageLongestSeconds * 1000);
    return view;
}

// ---- Load failures ----------------------------------------------------------------------------

void show_load_failure(App& app, LoadFailureAction action) {
    remove_source(app.answer_timer);
    std::string_view page = load_failure_page(action);
    if (!page.empty()) webkit_web_view_load_uri(app.view, std::string(page).c_str());
}

// A failed top-level load: no connection brings the start page in error mode; any other failure
// but a cancellation brings its notice, never the engine's own error page.
gboolean on_navigation_completed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error, gpointer data) {
    LoadFailureAction action =
        load_failure_action(web_error_status(g_quark_to_string(error->domain), error->code));
    show_load_failure(*static_cast<App*>(data), action);
    return action != LoadFailureAction::none;
}

gboolean on_certificate_refused(WebKitWebView*, const char*, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer data) {
    show_load_failure(*static_cast<App*>(data), LoadFailureAction::certificate_notice);
    return TRUE;
}

// A server that accepts and never answers would hold the window on the last page for good: the
// waiting load is stopped, and once it has ended the error page follows (issued while the stopped
// load is still ending, in a view that has shown nothing yet, a load is lost).
void stop_unanswered_load(App& app) {
    app.answer_timed_out = true;
    webkit_web_view_stop_loading(app.view);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    App& app = *static_cast<App*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        gtk_widget_show(GTK_WIDGET(view));
        apply_drawing_policy(app);  // once the page has committed: changed at load start, it does not take
    }
    if (event == WEBKIT_LOAD_STARTED) {
        app.answer_timed_out = false;
        start_timer<&App::answer_timer, stop_unanswered_load>(app, app.answer_bound_ms);
    } else if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
        remove_source(app.answer_timer);
    }
    if (event == WEBKIT_LOAD_FINISHED && app.answer_timed_out) {
        app.answer_timed_out = false;
        show_load_failure(app, load_failure_action(kWebErrorTimeout));
        return;
    }
    const char* shown = webkit_web_view_get_uri(view);  // none after a first load that failed
    if (app.start_view && event == WEBKIT_LOAD_FINISHED && shown && *shown) game_view_ready(app);
    if (app.start_view && event == WEBKIT_LOAD_COMMITTED && !app.committed_timer) {
        start_timer<&App::committed_timer, game_view_ready>(app, kCommittedPageReadyMs);
    }
}

// The page's process ended (a crash, the memory limit, the kernel): the start page in error mode
// brings the game back, and its ladder spaces out the attempts when the process keeps dying.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    show_load_failure(*static_cast<App*>(data), LoadFailureAction::error_page);
}

// ---- Keys and window state --------------------------------------------------------------------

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

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<App*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

// Cookies, local storage and cache survive restarts, as a browser profile would.
WebKitWebContext* create_web_context(App& app) {
    const std::string& id = app.context.config->identifier;
    std::string data = app_folder(g_get_user_data_dir(), id);
    std::string cache = app_folder(g_get_user_cache_dir(), id);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    register_local_scheme(context, app);
    webkit_web_context_register_uri_scheme(context, std::string(kBlockedScheme).c_str(), on_blocked_request,
                                           nullptr, nullptr);
    webkit_web_context_set_web_extensions_directory(context, web_process_folder(app).c_str());
    GVariantBuilder hosts;
    g_variant_builder_init(&hosts, G_VARIANT_TYPE("as"));
    for (const std::string& host : app_config().allowedHosts)
        g_variant_builder_add(&hosts, "s", host.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(ass)", &hosts, app_config().gamePath.c_str()));
    g_signal_connect(context, "user-message-received", G_CALLBACK(on_web_process_message), &app);
    // A system without a language (LANG=C, as in containers) gets the game in Portuguese.
    if (is_untranslated_locale(g_get_language_names()[0])) {
        const gchar* languages[] = {kFallbackPageLanguage, nullptr};
        webkit_web_context_set_preferred_languages(context, languages);
    }
    std::string pem(test_certificate());
    GTlsCertificate* cert = pem.empty() ? nullptr : g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
    if (cert) {
        for (const std::string& host : app_config().allowedHosts) {
            webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
        }
        webkit_web_context_allow_tls_certificate_for_host(context, cert, "127.0.0.1");  // a third party
        g_object_unref(cert);
    }
    return context;
}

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

Result<GtkWindow*> create_main_window(App& app) {
    const AppConfig& config = app_config();
    const WindowConfig& w = config.window;
    Rgba background = parse_background_color(w.background);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_role(window, "main");
    gtk_window_set_title(window, config.productName.c_str());
    gtk_window_set_default_size(window, static_cast<int>(w.width), static_cast<int>(w.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(w.minWidth);
    hints.min_height = static_cast<int>(w.minHeight);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + hex(background) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    WebKitWebContext* context = create_web_context(app);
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
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &app);
    GtkWidget* layers = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(view));
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), GTK_WIDGET(start));
    // Not shown before it has a page: drawing the empty document first would hold up the game's.
    gtk_widget_set_no_show_all(GTK_WIDGET(view), TRUE);
    gtk_container_add(GTK_CONTAINER(window), layers);
    if (app.application) gtk_window_set_application(window, app.application);  // it ends with its window
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &app);

    if (w.startMaximized) gtk_window_maximize(window);
    if (w.startFullscreen) gtk_window_fullscreen(window);
    // The loads go out before the window is shown: the game is the first thing its view draws.
    webkit_web_view_load_uri(view, config.gameUrl.c_str());
    webkit_web_view_load_uri(start, std::string(kStartPageUrl).c_str());
    window_state_window_created(app, window, "main");
    gtk_widget_show_all(GTK_WIDGET(window));  // visible, as windows are unless told otherwise
    return window;
}

void configure_webview(App& app) {
    g_signal_connect(app.view, "context-menu", G_CALLBACK(on_context_menu), &app);
    g_signal_connect(app.view, "load-failed", G_CALLBACK(on_navigation_completed), &app);
    g_signal_connect(app.view, "load-failed-with-tls-errors", G_CALLBACK(on_certificate_refused), &app);
    g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);
    g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
    g_signal_connect(app.window, "key-press-event", G_CALLBACK(on_accelerator_key), &app);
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
