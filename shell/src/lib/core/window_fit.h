#pragma once
// A window that fits the screen it is on.
#include "lib/core/window_state.h"

namespace duvarel {

// The smallest size the window's contents may take on `monitor`: the configured minimum, but never
// more than the monitor's work area leaves once the window manager's frame (`frame`: what it adds
// to the contents, both sides together) is drawn around them. Never below 1x1.
Size fitted_minimum_size(Size configured, const MonitorArea& monitor, Size frame);

}  // namespace duvarel
