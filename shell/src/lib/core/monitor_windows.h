#pragma once
// Windows only: a monitor as the system describes it, in the window-state rules' terms.
#include <windows.h>

#include "lib/core/window_state.h"

namespace duvarel {

// The monitor's whole area and its work area (what the taskbar leaves).
MonitorArea monitor_area(const MONITORINFO& info);

}  // namespace duvarel
