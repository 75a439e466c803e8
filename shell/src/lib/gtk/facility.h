#pragma once
// The shell's facilities (lib/core/facility.h) over its application handle.
#include "lib/core/facility.h"
#include "lib/gtk/app.h"

namespace duvarel {

using Facility = ShellFacility<App>;

Facility window_state_facility();
Facility updater_facility();

}  // namespace duvarel
