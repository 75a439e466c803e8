#pragma once
// The shell's facilities: plain records, initialised in registration order before the setup
// hook runs, and told when the event loop has ended.
#include "lib/core/result.h"
#include "lib/gtk/app.h"

namespace duvarel {

struct Facility {
    Status (*init)(App& app);   // may be null: nothing to set up
    void (*on_exit)(App& app);  // after the event loop ended normally; may be null
};

Facility window_state_facility();
Facility updater_facility();

}  // namespace duvarel
