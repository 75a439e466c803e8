// The window-state facility on GTK: the state table lives in the application handle; the file
// is read when the facility is set up and written when the event loop ends normally.
#include "lib/gtk/window_state.h"

#include <string>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "lib/gtk/facility.h"

namespace duvarel {
namespace {

constexpr const char* kStateFile = ".window-state.json";

std::string config_folder(const App& app) {
    gchar* folder =
        g_build_filename(g_get_user_config_dir(), app.context.config->identifier.c_str(), nullptr);
    std::string out = folder;
    g_free(folder);
    return out;
}

GdkWindowState gdk_state(GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// The window in physical pixels.
WindowOps gtk_window_ops(GtkWindow* w) {
    auto scale = [w] { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))); };
    WindowOps o;
    o.inner_size = [w, scale] {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return std::optional<Size>(
            Size{static_cast<std::uint32_t>(width * scale()), static_cast<std::uint32_t>(height * scale())});
    };
    o.outer_position = [w, scale] {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        return std::optional<Point>(Point{x * scale(), y * scale()});
    };
    o.is_maximized = [w] { return std::optional<bool>(gtk_window_is_maximized(w)); };
    o.is_minimized = [w] { return std::optional<bool>((gdk_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); };
    o.is_fullscreen = [w] { return std::optional<bool>((gdk_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); };
    o.is_decorated = [w] { return std::optional<bool>(gtk_window_get_decorated(w)); };
    o.is_visible = [w] { return std::optional<bool>(gtk_widget_get_visible(GTK_WIDGET(w))); };
    o.set_size = [w, scale](Size s) {
        gtk_window_resize(w, std::max(1, static_cast<int>(s.width) / scale()),
                          std::max(1, static_cast<int>(s.height) / scale()));
        return true;
    };
    o.set_position = [w, scale](Point p) {
        gtk_window_set_position(w, GTK_WIN_POS_NONE);
        gtk_window_move(w, p.x / scale(), p.y / scale());
        return true;
    };
    o.set_maximized = [w](bool on) {
        on ? gtk_window_maximize(w) : gtk_window_unmaximize(w);
        return true;
    };
    o.set_fullscreen = [w](bool on) {
        on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w);
        return true;
    };
    o.set_decorated = [w](bool on) {
        gtk_window_set_decorated(w, on);
        return true;
    };
    o.show = [w] {
        gtk_widget_show_all(GTK_WIDGET(w));
        return true;
    };
    o.focus = [w] {
        gtk_window_present(w);
        return true;
    };
    o.monitors = [w, scale] {
        std::vector<MonitorArea> out;
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle r, work;
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            gdk_monitor_get_geometry(monitor, &r);
            gdk_monitor_get_workarea(monitor, &work);
            int s = scale();
            out.push_back({r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s),
                           static_cast<std::uint32_t>(r.height * s), work.x * s, work.y * s,
                           static_cast<std::uint32_t>(work.width * s),
                           static_cast<std::uint32_t>(work.height * s)});
        }
        return out;
    };
    return o;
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

struct Tracked {
    App* app;
    std::string label;
    WindowOps ops;
    std::uint32_t flags = kStateAll;
    Point last_position;
    Size last_size;
    guint pending = 0;
    // The restore's own moves and resizes reach us only after the window is mapped, once the
    // window manager has framed and placed it; until then they are not recorded.
    bool settling = true;
    guint settled = 0;
};

gboolean settle(gpointer data) {
    auto* t = static_cast<Tracked*>(data);
    t->pending = 0;
    WindowStateTable& table = t->app->window_states;
    if (t->settling) {
        t->last_position = t->ops.outer_position().value_or(t->last_position);
        t->last_size = t->ops.inner_size().value_or(t->last_size);
        return G_SOURCE_REMOVE;
    }
    on_window_state_changed(table, t->label, t->ops);
    if (auto p = t->ops.outer_position(); (t->flags & kStatePosition) && p && !(*p == t->last_position)) {
        t->last_position = *p;
        on_window_moved(table, t->label, t->ops, *p);
    }
    if (auto s = t->ops.inner_size();
        s && (s->width != t->last_size.width || s->height != t->last_size.height)) {
        t->last_size = *s;
        on_window_resized(table, t->label, t->ops, *s);
    }
    return G_SOURCE_REMOVE;
}

// A window manager may place a window in steps (maximizing: a move, then the frame's own
// adjustment); what counts is where it rests once no event came for a moment.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<Tracked*>(data);
    if (t->pending) g_source_remove(t->pending);
    t->pending = g_timeout_add(150, settle, t);
    return FALSE;
}

gboolean end_settling(gpointer data) {
    auto* t = static_cast<Tracked*>(data);
    t->settled = 0;
    t->settling = false;
    t->last_position = t->ops.outer_position().value_or(t->last_position);
    t->last_size = t->ops.inner_size().value_or(t->last_size);
    return G_SOURCE_REMOVE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<Tracked*>(data);
    if (t->settling && !t->settled) t->settled = g_timeout_add(300, end_settling, t);
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<Tracked*>(data);
    on_window_close_requested(t->app->window_states, t->label, t->ops, t->flags);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* t = static_cast<Tracked*>(data);
    if (t->pending) g_source_remove(t->pending);
    if (t->settled) g_source_remove(t->settled);
    t->app->open_windows.erase(t->label);
    delete t;
}

Status load(App& app) {
    std::string path = config_folder(app) + "/" + kStateFile;
    std::lock_guard locked(app.window_states.table_lock);
    app.window_states.states = load_window_state(path);
    return ok_status();
}

void save(App& app) {
    std::map<std::string, const WindowOps*> open;
    for (auto& [label, ops] : app.open_windows) open[label] = &ops;
    (void)save_window_state(app.window_states, open, config_folder(app), kStateFile, app.window_state_flags);
}

}  // namespace

Facility window_state_facility() {
    return {load, save};
}

void window_state_window_created(App& app, GtkWindow* window, const std::string& label) {
    auto* t = new Tracked{&app, label, gtk_window_ops(window), tracked_flags(window), {}, {}};
    app.window_state_flags = t->flags;
    (void)restore_window(app.window_states, label, t->ops, t->flags);  // errors are ignored
    track_window(app.window_states, label);
    t->last_position = t->ops.outer_position().value_or(Point{});
    t->last_size = t->ops.inner_size().value_or(Size{});
    app.open_windows[label] = t->ops;
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), t);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_configure), t);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), t);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), t);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), t);
}

}  // namespace duvarel
