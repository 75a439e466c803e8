#pragma once
// The system's proxy for an address: the same resolver the web view asks (GIO's default: the
// desktop's settings, libproxy or the environment), so the updater goes the game's way.
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace duvarel {

// The proxies for `url`, in the order to try them ("direct://" for none). The lookup may block
// (a PAC script, a desktop service): never called on the UI thread.
Result<std::vector<std::string>> system_proxies_for(const std::string& url);

}  // namespace duvarel
