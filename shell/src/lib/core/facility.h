#pragma once
// The shells' facilities: plain records over the shell's application handle, set up in
// registration order before the setup hook runs, and told when the event loop has ended.
#include <vector>

#include "lib/core/result.h"

namespace duvarel {

template <class App>
struct ShellFacility {
    Status (*init)(App& app);   // may be null: nothing to set up
    void (*on_exit)(App& app);  // after the event loop ended normally; may be null
};

// Sets each up in order; the first that fails ends it, with its reason.
template <class App>
Status init_facilities(const std::vector<ShellFacility<App>>& facilities, App& app) {
    for (const ShellFacility<App>& facility : facilities) {
        if (!facility.init) continue;
        Status status = facility.init(app);
        if (!status) return status;
    }
    return ok_status();
}

template <class App>
void exit_facilities(const std::vector<ShellFacility<App>>& facilities, App& app) {
    for (const ShellFacility<App>& facility : facilities) {
        if (facility.on_exit) facility.on_exit(app);
    }
}

}  // namespace duvarel
