/*
 * Keeps a GTK window's minimum size hint within the work area of the monitor it is on. One heap
 * record per window holds the configured minimum and the last one set. The first computation runs
 * at once, later ones on configure and map events, and the window's destroy signal frees the
 * record.
 */
#include "lib/gtk/window_fit.h"

#include "lib/core/window_fit.h"

namespace duvarel {
namespace {

// Before the window manager has framed the window its frame is unknown: room for a thick border
// and a tall title bar. Once mapped the real one counts.
constexpr Size kFrameGuess{16, 48};

struct Fit {
    Size configured;
    // Zero until a hint is set, so the first nonzero minimum always counts as a change.
    Size applied{0, 0};
};

void apply(GtkWindow* window, Fit& fit) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // An unrealized window has no GdkWindow, so the primary monitor stands in, then monitor 0
    // where the display names no primary one. With no monitor at all the configured size is used
    // unfitted.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    Size minimum = fit.configured;
    if (monitor) {
        MonitorArea area = monitor_area(monitor, 1);
        Size frame = kFrameGuess;
        if (gdk && gdk_window_is_viewable(gdk)) {
            GdkRectangle outer;
            gdk_window_get_frame_extents(gdk, &outer);
            // The frame is the outer size less the inner one: 810 by 640 around 800 by 600 gives
            // 10 by 40. Clamping at 0 keeps a negative difference from wrapping in the unsigned
            // fields.
            frame = {static_cast<std::uint32_t>(std::max(0, outer.width - gdk_window_get_width(gdk))),
                     static_cast<std::uint32_t>(std::max(0, outer.height - gdk_window_get_height(gdk)))};
        }
        minimum = fitted_minimum_size(fit.configured, area, frame);
    }
    // Configure events come with every move and resize; GTK is told only when the minimum really
    // changes.
    if (minimum.width == fit.applied.width && minimum.height == fit.applied.height) return;
    fit.applied = minimum;
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(minimum.width);
    hints.min_height = static_cast<int>(minimum.height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    apply(GTK_WINDOW(widget), *static_cast<Fit*>(data));
    // FALSE lets the event go on to the other handlers of the same window.
    return FALSE;
}

}  // namespace

MonitorArea monitor_area(GdkMonitor* monitor, int scale) {
    GdkRectangle r, work;
    gdk_monitor_get_geometry(monitor, &r);
    gdk_monitor_get_workarea(monitor, &work);
    auto length = [scale](int n) { return static_cast<std::uint32_t>(std::max(0, n) * scale); };
    return {r.x * scale,    r.y * scale,    length(r.width),    length(r.height),
            work.x * scale, work.y * scale, length(work.width), length(work.height)};
}

void fit_window_to_screen(GtkWindow* window, Size configured) {
    auto* fit = new Fit{configured};
    apply(window, *fit);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), fit);
    g_signal_connect(window, "map-event", G_CALLBACK(on_configure), fit);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](gpointer p) { delete static_cast<Fit*>(p); }),
                             fit);
}

}  // namespace duvarel
