#include "lib/gtk/web_platform.h"

#include <libmanette.h>

#include <cstdio>
#include <map>
#include <string>

#include "config/app_config.h"
#include "lib/core/web_platform.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/test_probe.h"
#include "lib/gtk/timers.h"

namespace duvarel {
namespace {

bool feature_enabled(WebKitSettings* settings, std::string_view identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool enabled = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature)) {
            enabled = webkit_settings_get_feature_enabled(settings, feature);
        }
    }
    webkit_feature_list_unref(features);
    return enabled;
}

// The decoders come from GStreamer's plugins, loaded by the page's process: the packages that
// bring them are the client's dependencies, yet a player may have removed one.
bool gstreamer_plugin(const char* file) {
    const char* path = g_getenv("GST_PLUGIN_SYSTEM_PATH_1_0");
    std::string folders = path ? path : DUVAREL_GSTREAMER_PLUGIN_DIR;
    gchar** each = g_strsplit(folders.c_str(), G_SEARCHPATH_SEPARATOR_S, -1);
    bool found = false;
    for (gchar** folder = each; *folder && !found; ++folder) {
        gchar* candidate = g_build_filename(*folder, file, nullptr);
        found = g_file_test(candidate, G_FILE_TEST_EXISTS);
        g_free(candidate);
    }
    g_strfreev(each);
    return found;
}

struct KeepAwake {
    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr;
    guint cookie = 0;  // the desktop's inhibition while it holds; 0 for none
    IdleState state;
    // The player's gamepads, watched in this process (the page's script cannot reach them).
    ManetteMonitor* gamepads = nullptr;
    std::map<std::pair<ManetteDevice*, guint16>, GamepadAxis> axes;
    std::int64_t last_play_ms = 0;
    std::int64_t gamepad_idle_ms = 0;
    Timer gamepad_idle;
    Timer gamepad_watch;  // the watch starts once the window's first work is done
    ~KeepAwake() {
        if (gamepads) g_object_unref(gamepads);  // its devices, and their handlers, with it
    }
};

void follow(KeepAwake& keep) {
    bool wanted = keep_screen_awake(keep.state);
    if (wanted == (keep.cookie != 0) || !keep.application) return;
    if (wanted) {
        keep.cookie = gtk_application_inhibit(keep.application, keep.window, GTK_APPLICATION_INHIBIT_IDLE,
                                              kKeepAwakeReason);
        probe_event(std::string("keep-awake on ") + (keep.cookie ? "granted" : "refused"));
        return;
    }
    gtk_application_uninhibit(keep.application, keep.cookie);
    keep.cookie = 0;
    probe_event("keep-awake off");
}

std::int64_t monotonic_ms() {
    return g_get_monotonic_time() / 1000;
}

// One timer while a gamepad is in use, for what is left of it; many events re-arm nothing.
void on_gamepad_idle(KeepAwake& keep) {
    std::int64_t left = gamepad_use_left_ms(keep.last_play_ms, monotonic_ms(), keep.gamepad_idle_ms);
    if (left > 0) {
        start_timer<KeepAwake, &KeepAwake::gamepad_idle, on_gamepad_idle>(keep, static_cast<guint>(left));
        return;
    }
    keep.state.gamepad_in_use = false;
    probe_event("gamepad idle");
    follow(keep);
}

void on_gamepad_event(ManetteDevice* device, ManetteEvent* event, gpointer data) {
    auto& keep = *static_cast<KeepAwake*>(data);
    guint16 axis = 0;
    double value = 0;
    gint8 hat = 0;
    bool play = false;
    switch (manette_event_get_event_type(event)) {
        case MANETTE_EVENT_BUTTON_PRESS: play = gamepad_input_is_play(GamepadInput::button_press, 1); break;
        case MANETTE_EVENT_HAT:
            play = manette_event_get_hat(event, &axis, &hat) && gamepad_input_is_play(GamepadInput::hat, hat);
            break;
        case MANETTE_EVENT_ABSOLUTE:
            // the device says only what changes: an axis not heard from yet is taken to rest at
            // its centre (a trigger at its end then counts as play once)
            play = manette_event_get_absolute(event, &axis, &value) &&
                   gamepad_axis_is_play(
                       keep.axes.try_emplace({device, axis}, GamepadAxis{true, 0}).first->second, value);
            break;
        default: break;
    }
    if (!play) return;
    keep.last_play_ms = monotonic_ms();
    if (keep.state.gamepad_in_use) return;
    keep.state.gamepad_in_use = true;
    probe_event("gamepad in use");
    start_timer<KeepAwake, &KeepAwake::gamepad_idle, on_gamepad_idle>(
        keep, static_cast<guint>(keep.gamepad_idle_ms));
    follow(keep);
}

void watch_gamepad(ManetteMonitor*, ManetteDevice* device, gpointer data) {
    g_signal_connect(device, "event", G_CALLBACK(on_gamepad_event), data);
}

void forget_gamepad(ManetteMonitor*, ManetteDevice* device, gpointer data) {
    std::erase_if(static_cast<KeepAwake*>(data)->axes,
                  [device](const auto& axis) { return axis.first.first == device; });
}

// Finding the gamepads (udev's devices, each opened) is no part of the window's first paint.
void watch_gamepads(KeepAwake& keep) {
    keep.gamepads = manette_monitor_new();
    g_signal_connect(keep.gamepads, "device-connected", G_CALLBACK(watch_gamepad), &keep);
    g_signal_connect(keep.gamepads, "device-disconnected", G_CALLBACK(forget_gamepad), &keep);
    ManetteMonitorIter* each = manette_monitor_iterate(keep.gamepads);
    ManetteDevice* device = nullptr;
    while (manette_monitor_iter_next(each, &device)) watch_gamepad(keep.gamepads, device, &keep);
    manette_monitor_iter_free(each);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& keep = *static_cast<KeepAwake*>(data);
    keep.state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    keep.state.window_visible = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0 &&
                                (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) == 0;
    follow(keep);
    return FALSE;
}

// The client ends (its window closed, or the application quit with the page in full screen): the
// desktop is told before the process goes.
void on_shutdown(GApplication* application, gpointer data) {
    auto& keep = *static_cast<KeepAwake*>(data);
    keep.state = {};
    follow(keep);
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    keep.application = nullptr;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto& keep = *static_cast<KeepAwake*>(data);
    keep.state = {};
    follow(keep);
    if (keep.application) g_signal_handlers_disconnect_by_data(keep.application, &keep);
    keep.application = nullptr;
}

// The engine stops drawing (and the page's visibilityState turns "hidden") for a minimized window,
// but not for one another window covers entirely: it went on at 60 frames a second, as much CPU as
// in sight. Where the display says the window is wholly covered (X11 without a compositor; a
// compositor and Wayland never say so) the game's view is taken off the screen as when minimized,
// keeping its place and size, and put back the moment any of the window shows again.
gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
    auto* view = static_cast<GtkWidget*>(data);
    bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    if (gtk_widget_get_child_visible(view) == !covered) return FALSE;
    gtk_widget_set_child_visible(view, !covered);
    probe_event(covered ? "game view covered" : "game view shown");
    return FALSE;
}

}  // namespace

void enable_game_features(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        std::string_view identifier = webkit_feature_get_identifier(feature);
        for (std::string_view wanted : kGameFeatures) {
            if (identifier == wanted) webkit_settings_set_feature_enabled(settings, feature, TRUE);
        }
    }
    webkit_feature_list_unref(features);
}

void tell_storage_bound(WebKitUserContentManager* content, std::uint64_t bytes) {
    if (bytes == 0) return;
    // Before the page's own scripts, in every frame; the engine's answer as it is, its quota cut to
    // the bound. (Workers ask the engine itself.)
    std::string source =
        "(function () {"
        " var proto = self.StorageManager && StorageManager.prototype;"
        " var estimate = proto && proto.estimate; if (!estimate) return;"
        " var bound = " +
        std::to_string(bytes) +
        ";"
        " Object.defineProperty(proto, 'estimate', {configurable: true, writable: true, value: function () {"
        "  return estimate.call(this).then(function (e) {"
        "   return {quota: Math.min(e.quota, bound), usage: e.usage}; }); }});"
        "})();";
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void say_capabilities(WebKitWebView* view, const AppConfig& config) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    Capabilities c;
    c.engine = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
               std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
    c.threads = config.webPlatform.threads;
    // AAC and H.264 from libav, or from the "bad" plugins' faad and OpenH264; MP3 from the "good" ones
    c.media_decoders = gstreamer_plugin("libgstlibav.so") ||
                       (gstreamer_plugin("libgstfaad.so") && gstreamer_plugin("libgstopenh264.so"));
    c.av1_decoder = gstreamer_plugin("libgstaom.so") || gstreamer_plugin("libgstdav1d.so");
    c.webgl_in_workers = feature_enabled(settings, "AllowWebGLInWorkers");
    c.storage_estimate = feature_enabled(settings, "StorageAPIEstimate");
    // Debian's engine is built without WebRTC and WebGPU: their features read back as on and
    // change nothing, so the line says what the page finds.
    c.webrtc = false;
    c.webgpu = false;
    std::string line = capability_line(c);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool window_seen(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
           (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
}

void attach_covered_pause(App& app) {
    gtk_widget_add_events(GTK_WIDGET(app.window), GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(app.window, "visibility-notify-event", G_CALLBACK(on_visibility), app.view);
}

void attach_keep_awake(App& app) {
    KeepAwake& keep = keep_with(app.window, new KeepAwake{});
    keep.application = app.application;
    keep.window = app.window;
    g_signal_connect(app.window, "window-state-event", G_CALLBACK(on_window_state), &keep);
    g_signal_connect(app.window, "destroy", G_CALLBACK(on_window_destroyed), &keep);
    if (app.application) g_signal_connect(app.application, "shutdown", G_CALLBACK(on_shutdown), &keep);

    keep.gamepad_idle_ms = probe_bound_ms("DUVAREL_TEST_GAMEPAD_IDLE_MS", kGamepadIdleSeconds * 1000);
    start_timer<KeepAwake, &KeepAwake::gamepad_watch, watch_gamepads>(keep, 0);
}

}  // namespace duvarel
