/*
 * Builds the apt-get command for a package file and turns the installer's exit status into a
 * Status.
 */
#include "lib/updater/system_installer.h"

namespace duvarel {

ProgramStart system_package_command(const std::string& package_path, bool as_root) {
    std::vector<std::string> apt = {"/usr/bin/apt-get", "install", "--yes", "--no-install-recommends",
                                    package_path};
    if (!as_root) apt.insert(apt.begin(), "/usr/bin/pkexec");
    return {apt};
}

Status system_installer_outcome(int exit_status, bool through_pkexec) {
    if (exit_status == 0) return ok_status();
    // 126 and 127 have these meanings only under pkexec; without it they fall through to the
    // general failure, which carries the number.
    if (through_pkexec && exit_status == 126)
        return Error{"the password prompt was dismissed", ErrorKind::Declined};
    if (through_pkexec && exit_status == 127)
        return Error{"the installation was not authorized", ErrorKind::InstallFailed};
    return Error{"the package installer failed (exit status " + std::to_string(exit_status) + ")",
                 ErrorKind::InstallFailed};
}

}  // namespace duvarel
