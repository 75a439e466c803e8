#pragma once
// The installer laid out in the package's folder, and how it would be started.
#include <filesystem>
#include <string>

#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "lib/updater/download.h"
#include "lib/updater/launch.h"
#include "lib/updater/limits.h"
#include "lib/updater/package.h"

namespace duvarel {

// The installer laid out in the package's folder, and how it would be started on `target`; the
// folder is left in place, nothing is started. On "windows" the start is the installer's Windows
// command line (msiexec for an MSI package); elsewhere an MSI package has no start. Used by
// install_package, and by the release tool on packages at hand.
struct InstallPlan {
    std::filesystem::path folder;
    PackageKind package_kind;
    PackageKind installer_kind;
    std::filesystem::path installer;
    ProgramStart start;
};
Result<InstallPlan> lay_out_installer(const UpdateRecord& record, const PackageFile& package,
                                      const std::string& target, bool system_installer,
                                      const UpdaterLimits& limits);

}  // namespace duvarel
