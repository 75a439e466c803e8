// Test builds only. Environment:
//   DUVAREL_TEST_LOG=<file>      page events, one line each: "<ms> <event> <details>"
//   DUVAREL_TEST_CONTROL=<dir>   a script written to <dir>/cmd is run in the page; its JSON
//                                result (or "error: ...") appears in <dir>/out
//   DUVAREL_TEST_CLOCK=<factor>  page timers run <factor> times faster; 0 stops them
//   DUVAREL_TEST_DOWNLOAD_LIMITS=<low-speed>,<floor>,<cap>
//                                the updater's download times in seconds: the low-speed limit's
//                                duration, the floor and the cap of the total bound
//   DUVAREL_TEST_PACKAGE_BYTES=<n>  the largest update package, instead of the shipped bound, so
//                                a test of an endless download does not stream hundreds of MiB
//   DUVAREL_TEST_GUARD_RULES=spoilt  the navigation guard is handed rules it cannot read
//   DUVAREL_TEST_HANG_BOUND_MS=<ms>, DUVAREL_TEST_PAGE_PROBE_MS=<ms>  how long the page's process
//                                may go on not answering, and how often the window asks it,
//                                instead of the shipped 15 s and 5 s
//   DUVAREL_TEST_ANSWER_BOUND_MS=<ms>  a top-level load with no answer is given up after <ms>
//                                instead of the shipped bound, so tests do not wait it out
#include "lib/gtk/test_probe.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <string>

#include "lib/gtk/kept.h"
#include "lib/gtk/timers.h"

namespace duvarel {
namespace {

void log_line(const std::string& event) {
    const char* path = g_getenv("DUVAREL_TEST_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%lld %s\n", static_cast<long long>(g_get_real_time() / 1000), event.c_str());
        std::fclose(f);
    }
}

// The window and its views as the test driver sees them.
struct Probe {
    GtkWindow* window = nullptr;
    WebKitWebView* game = nullptr;
    WebKitWebView* start = nullptr;      // until it gives way
    bool committed[2] = {false, false};  // the start page's view, the game's: it has committed a page
    bool painted = false;                // the first page the window shows is drawn
    Timer control;                       // reads the driver's commands
};

constexpr char kShownAt[] = "duvarel-probe-shown-at";

// The dialog shown last and still open.
GtkWindow* last_dialog() {
    GtkWindow* last = nullptr;
    gint64 last_at = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        auto* at = static_cast<gint64*>(g_object_get_data(G_OBJECT(w->data), kShownAt));
        if (at && *at >= last_at && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            last = GTK_WINDOW(w->data);
            last_at = *at;
        }
    }
    g_list_free(windows);
    return last;
}

// Screen positions of the last dialog's buttons: "label x y" lines.
std::string dialog_buttons() {
    std::string out;
    GtkWindow* last_dialog = duvarel::last_dialog();
    if (!last_dialog) return out;
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(last_dialog));
    int ox = 0, oy = 0;
    if (window) gdk_window_get_origin(window, &ox, &oy);
    for (int response : {1, 2, static_cast<int>(GTK_RESPONSE_OK)}) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(last_dialog), response);
        if (!button) continue;
        GtkAllocation a;
        gtk_widget_get_allocation(button, &a);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(button, GTK_WIDGET(last_dialog), a.width / 2, a.height / 2, &x, &y);
        out += std::string(gtk_button_get_label(GTK_BUTTON(button))) + " " + std::to_string(ox + x) + " " +
               std::to_string(oy + y) + "\n";
    }
    return out;
}

void write_answer(const std::string& text) {
    std::string dir = g_getenv("DUVAREL_TEST_CONTROL");
    std::string tmp = dir + "/out.tmp";
    g_file_set_contents(tmp.c_str(), text.c_str(), -1, nullptr);
    g_rename(tmp.c_str(), (dir + "/out").c_str());
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        write_answer(std::string("error: ") + error->message);
        g_error_free(error);
        return;
    }
    char* json = jsc_value_to_json(value, 0);
    write_answer(json ? json : "undefined");
    g_free(json);
    g_object_unref(value);
}

gboolean poll_control(gpointer data) {
    const Probe& probe = *static_cast<Probe*>(data);
    std::string cmd = std::string(g_getenv("DUVAREL_TEST_CONTROL")) + "/cmd";
    gchar* script = nullptr;
    if (!g_file_get_contents(cmd.c_str(), &script, nullptr, nullptr)) return G_SOURCE_CONTINUE;
    g_unlink(cmd.c_str());
    std::string text = script;
    g_free(script);
    if (text == "!geometry") {
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(probe.window, &x, &y);
        gtk_window_get_size(probe.window, &w, &h);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(probe.window));
        GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
        write_answer("{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                     ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
                     ",\"maximized\":" + ((state & GDK_WINDOW_STATE_MAXIMIZED) ? "true" : "false") +
                     ",\"fullscreen\":" + ((state & GDK_WINDOW_STATE_FULLSCREEN) ? "true" : "false") + "}");
    } else if (text == "!maximize" || text == "!unmaximize") {
        text == "!maximize" ? gtk_window_maximize(probe.window) : gtk_window_unmaximize(probe.window);
        write_answer("ok");
    } else if (text == "!buttons") {
        write_answer(dialog_buttons());
    } else if (text == "!uri") {  // what the window shows
        const char* uri = webkit_web_view_get_uri(probe.start ? probe.start : probe.game);
        write_answer(uri ? uri : "");
    } else {
        webkit_web_view_evaluate_javascript(probe.game, text.c_str(), -1, nullptr, nullptr, nullptr,
                                            on_script_done, nullptr);
    }
    return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED) {
        log_line(std::string("committed ") + (uri ? uri : ""));
        *static_cast<bool*>(data) = true;
    }
    if (event == WEBKIT_LOAD_FINISHED) log_line(std::string("finished ") + (uri ? uri : ""));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer) {
    log_line(std::string("failed ") + uri + " " + g_quark_to_string(error->domain) + " " +
             std::to_string(error->code));
    return FALSE;
}

gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    log_line(
        std::string(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new-window " : "navigation ") +
        (webkit_navigation_action_is_redirect(action) ? "redirect " : "") + (uri ? uri : ""));
    return FALSE;
}

gboolean on_draw(GtkWidget* view, cairo_t*, gpointer data) {
    Probe& probe = *static_cast<Probe*>(data);
    if (probe.committed[view == GTK_WIDGET(probe.game) ? 1 : 0] && !probe.painted) {
        probe.painted = true;
        log_line("paint");
    }
    return FALSE;
}

}  // namespace

void probe_update_limits(UpdaterLimits& limits) {
    const char* text = g_getenv("DUVAREL_TEST_DOWNLOAD_LIMITS");
    long low_speed = 0, floor = 0, cap = 0;
    if (text && std::sscanf(text, "%ld,%ld,%ld", &low_speed, &floor, &cap) == 3) {
        limits.low_speed_seconds = low_speed;
        limits.download_floor_seconds = floor;
        limits.download_cap_seconds = cap;
    }
    if (const char* bytes = g_getenv("DUVAREL_TEST_PACKAGE_BYTES")) {
        limits.package_bytes = g_ascii_strtoull(bytes, nullptr, 10);
    }
}

void probe_prepare_content(WebKitUserContentManager* content) {
    const char* clock = g_getenv("DUVAREL_TEST_CLOCK");
    if (!clock) return;
    std::string script = "(function(){var f=" + std::string(clock) +
                         ";var si=window.setInterval,st=window.setTimeout;"
                         "window.setInterval=function(h,d){return f?si(h,(d||0)/f):0};"
                         "window.setTimeout=function(h,d){return f?st(h,(d||0)/f):0};})();";
    WebKitUserScript* user =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
}

unsigned probe_bound_ms(const char* knob, unsigned shipped_ms) {
    const char* text = g_getenv(knob);
    return text ? static_cast<unsigned>(g_ascii_strtoull(text, nullptr, 10)) : shipped_ms;
}

void probe_attach(GtkWindow* window, WebKitWebView* game, WebKitWebView* start) {
    Probe& probe = keep_with(window, new Probe{});
    probe.window = window;
    probe.game = game;
    probe.start = start;
    if (start) g_object_add_weak_pointer(G_OBJECT(start), reinterpret_cast<gpointer*>(&probe.start));
    WebKitWebView* views[2] = {start, game};
    for (int i = 0; i < 2; ++i) {
        if (!views[i]) continue;
        g_signal_connect(views[i], "decide-policy", G_CALLBACK(on_decide), nullptr);
        g_signal_connect(views[i], "load-changed", G_CALLBACK(on_load_changed), &probe.committed[i]);
        g_signal_connect(views[i], "load-failed", G_CALLBACK(on_load_failed), nullptr);
    }
    g_signal_connect(
        game, "notify::is-web-process-responsive", G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer) {
            bool responsive = webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view));
            log_line(responsive ? "responsive" : "unresponsive");
        }),
        nullptr);
    // The machines the tests run on have no camera or microphone: without the engine's stand-in
    // devices a page's request for one fails before it reaches the permission handler.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(game), TRUE);
    // "paint": the first page the window shows is drawn (the start page, in front)
    g_signal_connect_after(start ? start : game, "draw", G_CALLBACK(on_draw), &probe);
    if (g_getenv("DUVAREL_TEST_CONTROL")) probe.control.id = g_timeout_add(20, poll_control, &probe);
}

GVariant* probe_guard_rules(GVariant* rules) {
    if (g_strcmp0(g_getenv("DUVAREL_TEST_GUARD_RULES"), "spoilt") != 0) return rules;
    g_variant_unref(g_variant_ref_sink(rules));
    return g_variant_new_string("spoilt");
}

void probe_event(const std::string& event) {
    log_line(event);
}

void probe_ready() {
    log_line("ready");
}

// The dialog as shown: its title, its text (line feeds as "\n") and its buttons.
void probe_dialog(GtkWindow* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string message = text ? text : "";
    g_free(text);
    std::string escaped;
    for (char c : message) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::string buttons;
    for (int response : {1, 2, static_cast<int>(GTK_RESPONSE_OK)}) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
        if (button && GTK_IS_BUTTON(button))
            buttons += std::string("|") + gtk_button_get_label(GTK_BUTTON(button));
    }
    g_object_set_data_full(G_OBJECT(dialog), kShownAt, new gint64(g_get_monotonic_time()),
                           [](gpointer at) { delete static_cast<gint64*>(at); });
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { log_line("dialog-closed"); }),
                     nullptr);
    log_line(std::string("dialog ") + gtk_window_get_title(dialog) + "|" + escaped + buttons);
}

}  // namespace duvarel
