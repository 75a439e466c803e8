#pragma once
// The platform's part of the updater's host, one file per system (native_platform_posix.cpp,
// native_platform_windows.cpp).
#include <string>

#include "lib/updater/host.h"

namespace duvarel {

// This platform's part of a host: target, temporary folder (the user's cache folder for `app_id`
// when programs cannot run from the temporary folder, mounted noexec), installer start, process
// end with status 0, the system's package installer where there is one, and the HTTPS client.
void fill_native_platform(UpdaterHost& host, const std::string& app_id);

}  // namespace duvarel
