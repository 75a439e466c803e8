// The window-state facility on GTK: the state file's records live in the application handle; the
// file is read when the facility is set up and written when the event loop ends normally.
#include "lib/gtk/window_state.h"

#include <algorithm>
#include <string>
#include <vector>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "lib/gtk/facility.h"
#include "lib/gtk/window_fit.h"

namespace duvarel {
namespace {

constexpr const char* kStateFile = ".window-state.json";

std::string config_folder(const App& app) {
    gchar* folder =
        g_build_filename(g_get_user_config_dir(), app.config.platform->identifier.c_str(), nullptr);
    std::string out = folder;
    g_free(folder);
    return out;
}

GdkWindowState gdk_state(GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

int scale_of(GtkWindow* w) {
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}

// The window as it is, in physical pixels.
WindowNow window_now(GtkWindow* w) {
    int scale = scale_of(w);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    GdkWindowState state = gdk_state(w);
    WindowNow now;
    now.inner = {static_cast<std::uint32_t>(std::max(0, width) * scale),
                 static_cast<std::uint32_t>(std::max(0, height) * scale)};
    now.position = {x * scale, y * scale};
    now.maximized = gtk_window_is_maximized(w);
    now.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    now.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    now.decorated = gtk_window_get_decorated(w);
    now.visible = gtk_widget_get_visible(GTK_WIDGET(w));
    return now;
}

std::vector<MonitorArea> monitors_of(GtkWindow* w) {
    std::vector<MonitorArea> out;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        out.push_back(monitor_area(gdk_display_get_monitor(display, i), scale_of(w)));
    }
    return out;
}

void apply(GtkWindow* w, const RestoreSteps& steps) {
    int scale = scale_of(w);
    if (steps.decorated) gtk_window_set_decorated(w, *steps.decorated);
    if (steps.position) {
        gtk_window_set_position(w, GTK_WIN_POS_NONE);
        gtk_window_move(w, steps.position->x / scale, steps.position->y / scale);
    }
    if (steps.size) {
        gtk_window_resize(w, std::max(1, static_cast<int>(steps.size->width) / scale),
                          std::max(1, static_cast<int>(steps.size->height) / scale));
    }
    if (steps.maximized) *steps.maximized ? gtk_window_maximize(w) : gtk_window_unmaximize(w);
    if (steps.fullscreen) *steps.fullscreen ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w);
    if (steps.show) {
        gtk_widget_show_all(GTK_WIDGET(w));
        gtk_window_present(w);
    }
}

// Wayland lets a client neither read nor set its window's position: there the position is left
// out, and the one in the file (from an X11 session) is kept.
std::uint32_t tracked_flags(GtkWindow* w) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(w)))) return kStateAll & ~kStatePosition;
#endif
    (void)w;
    return kStateAll;
}

}  // namespace

struct TrackedWindow {
    App* app;
    GtkWindow* window;
    SavedWindowState* record;  // in app->window_states, whose entries stay where they are
    std::uint32_t flags = kStateAll;
    Point last_position;
    Size last_size;
    guint pending = 0;
    // The restore's own moves and resizes reach us only after the window is mapped, once the
    // window manager has framed and placed it; until then they are not recorded.
    bool settling = true;
    guint settled = 0;
};

namespace {

gboolean settle(gpointer data) {
    auto* t = static_cast<TrackedWindow*>(data);
    t->pending = 0;
    WindowNow now = window_now(t->window);
    if (t->settling) {
        t->last_position = now.position;
        t->last_size = now.inner;
        return G_SOURCE_REMOVE;
    }
    on_window_state_changed(*t->record, now);
    if ((t->flags & kStatePosition) && !(now.position == t->last_position)) {
        t->last_position = now.position;
        on_window_moved(*t->record, now);
    }
    if (now.inner.width != t->last_size.width || now.inner.height != t->last_size.height) {
        t->last_size = now.inner;
        on_window_resized(*t->record, now);
    }
    return G_SOURCE_REMOVE;
}

// A window manager may place a window in steps (maximizing: a move, then the frame's own
// adjustment); what counts is where it rests once no event came for a moment.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<TrackedWindow*>(data);
    if (t->pending) g_source_remove(t->pending);
    t->pending = g_timeout_add(150, settle, t);
    return FALSE;
}

gboolean end_settling(gpointer data) {
    auto* t = static_cast<TrackedWindow*>(data);
    t->settled = 0;
    t->settling = false;
    WindowNow now = window_now(t->window);
    t->last_position = now.position;
    t->last_size = now.inner;
    return G_SOURCE_REMOVE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<TrackedWindow*>(data);
    if (t->settling && !t->settled) t->settled = g_timeout_add(300, end_settling, t);
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<TrackedWindow*>(data);
    refresh_window_state(*t->record, window_now(t->window), t->flags);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* t = static_cast<TrackedWindow*>(data);
    if (t->pending) g_source_remove(t->pending);
    if (t->settled) g_source_remove(t->settled);
    if (t->app->tracked_window == t) t->app->tracked_window = nullptr;
    delete t;
}

Status load(App& app) {
    app.window_states = load_window_state(config_folder(app) + "/" + kStateFile);
    return ok_status();
}

// A window still open when the event loop ends has its record refreshed first. In Steam's game
// mode the window only ever fills the screen: the file keeps the desktop's state as it was.
void save(App& app) {
    if (app.game_mode) return;
    if (TrackedWindow* t = app.tracked_window)
        refresh_window_state(*t->record, window_now(t->window), t->flags);
    (void)save_window_state(app.window_states, config_folder(app), kStateFile);
}

}  // namespace

Facility window_state_facility() {
    return {load, save};
}

void window_state_window_created(App& app, GtkWindow* window, const std::string& label) {
    auto entry = app.window_states.try_emplace(label).first;
    std::uint32_t flags = tracked_flags(window);
    RestoreSteps steps = restore_steps(entry->second, monitors_of(window), flags);
    if (entry->second == SavedWindowState{}) entry->second = first_record(window_now(window), flags);
    apply(window, steps);
    WindowNow now = window_now(window);
    auto* t = new TrackedWindow{&app, window, &entry->second, flags, now.position, now.inner};
    app.tracked_window = t;
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), t);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_configure), t);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), t);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), t);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), t);
}

}  // namespace duvarel
