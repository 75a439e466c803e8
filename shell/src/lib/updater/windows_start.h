#pragma once
// How an installer is started on Windows: the installers' own command lines (msiexec from the
// system's folder, SYSTEMROOT, for an MSI package).
#include <filesystem>

#include "lib/updater/check.h"
#include "lib/updater/launch.h"
#include "lib/updater/package.h"

namespace duvarel {

// The parameter text goes to the system as it is; `argv` holds the arguments the program will see
// in it.
ProgramStart windows_start(const UpdateRecord& record, const std::filesystem::path& installer,
                           PackageKind installer_kind);

}  // namespace duvarel
