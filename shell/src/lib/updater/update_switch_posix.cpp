/*
 * Supplies the fixed marker path that update_check_allowed(bool) tests on Linux.
 */
#include "lib/updater/update_switch.h"

namespace duvarel {

std::string_view platform_machine_marker() {
    return kMachineMarkerPath;
}

}  // namespace duvarel
