#pragma once
// The updater's settings, as the program was built with them.
#include <string>
#include <vector>

#include "lib/core/platform_config.h"
#include "lib/core/result.h"

namespace duvarel {

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string install_mode;  // "passive", "basicUi" or "quiet"
};

// The settings the program was built with.
UpdaterSettings updater_settings(const PlatformConfig& config);

// Every endpoint must be https; checked once when the facility is registered.
Status check_updater_settings(const UpdaterSettings& settings);

}  // namespace duvarel
