#include "lib/updater/update_switch.h"

namespace duvarel {

// "/etc/..." is "<current drive>:\etc\..." here, a folder an ordinary user can usually create:
// only the marker under ProgramData, which administrators own, switches updating off.
std::string_view platform_machine_marker() {
    return {};
}

}  // namespace duvarel
