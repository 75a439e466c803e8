#pragma once
// The system's package installer (apt-get, for a .deb): its command, and what its exit status means.
#include <string>

#include "lib/core/result.h"
#include "lib/updater/launch.h"

namespace duvarel {

// The system package installer's command: apt-get, through pkexec unless already root.
ProgramStart system_package_command(const std::string& package_path, bool as_root);

// What the system package installer's exit status means (`through_pkexec`: it ran under pkexec).
// pkexec's 126 says the player dismissed its password prompt: an outcome of kind Declined, which
// the update flow reports to no one; its 127 (not authorized, or authentication failed) is a failure.
Status system_installer_outcome(int exit_status, bool through_pkexec);

}  // namespace duvarel
