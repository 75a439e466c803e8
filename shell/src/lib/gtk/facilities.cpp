// The facilities whose own work is still small: their records and set-up.
#include "lib/gtk/facility.h"
#include "lib/updater/settings.h"

namespace duvarel {
namespace {

Status set_up_updater(App& app) {
    return check_updater_settings(updater_settings(*app.context.config));
}

}  // namespace

Facility updater_facility() {
    return {"updater", set_up_updater, nullptr};
}

// The link-opening facility opens addresses through the desktop's default handler
// (open_externally); it places nothing in pages.
Facility link_opening_facility() {
    return {"link-opening", nullptr, nullptr};
}

}  // namespace duvarel
