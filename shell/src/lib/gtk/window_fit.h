#pragma once
// The window fits the screen it is on: its minimum size never exceeds the monitor's work area.
#include <gtk/gtk.h>

#include "lib/core/window_state.h"

namespace duvarel {

// Sets the minimum size hint of `window` to `configured` as far as the work area of its monitor
// allows, from before it is shown (with a generous guess of the window manager's frame) and again
// once it is framed and whenever it moves to another monitor. Logical pixels.
void fit_window_to_screen(GtkWindow* window, Size configured);

// A monitor's whole area and work area, multiplied by `scale` (1 for logical pixels, the window's
// scale factor for physical ones).
MonitorArea monitor_area(GdkMonitor* monitor, int scale);

}  // namespace duvarel
