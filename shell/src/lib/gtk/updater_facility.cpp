// The updater's facility: its settings are checked once at startup (a failure is fatal).
#include "lib/gtk/facility.h"
#include "lib/updater/settings.h"

namespace duvarel {
namespace {

Status set_up_updater(App& app) {
    return check_updater_settings(updater_settings(*app.config.platform));
}

}  // namespace

Facility updater_facility() {
    return {set_up_updater, nullptr};
}

}  // namespace duvarel
