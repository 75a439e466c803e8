#pragma once
// The updater's settings, as the program was built with them.
#include <string>
#include <vector>

#include "lib/core/platform_config.h"
#include "lib/core/result.h"

namespace duvarel {

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;                 // the signing key in force (Base64 of a minisign public-key file)
    std::string install_mode;           // "passive", "basicUi" or "quiet"
    std::string successor_pubkey = {};  // the key that takes over from `pubkey`; empty: none yet
    // Whether a manifest without its detached signature (".minisig" beside it) is refused.
    bool require_manifest_signature = false;
};

// The settings the program was built with.
UpdaterSettings updater_settings(const PlatformConfig& config);

// Every endpoint must be https; checked once when the facility is registered.
Status check_updater_settings(const UpdaterSettings& settings);

}  // namespace duvarel
