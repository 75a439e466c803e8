#pragma once
// Download-and-install, one step a file: download.h (the download, its hashing and time bound),
// verify.h (the signature check), installer_layout.h (the installer laid out, and how it is
// started), windows_start.h (the Windows command line), system_installer.h (apt and its status).
#include <functional>

#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "lib/updater/download.h"
#include "lib/updater/host.h"
#include "lib/updater/installer_layout.h"
#include "lib/updater/system_installer.h"
#include "lib/updater/verify.h"

namespace duvarel {

// Installs a verified package; its folder is removed unless an installer started. The exit
// clean-up runs only once the installer has started. Returns only when something failed, or when
// `host.end_process` returns; a system package is installed before this returns (the client then
// restarts as the new version).
Status install_package(const UpdateRecord& record, const VerifiedPackage& package, const UpdaterHost& host);

// Download, signature check and install.
Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const std::function<void()>& on_finished, const UpdaterHost& host);

}  // namespace duvarel
