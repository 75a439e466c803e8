#pragma once
// What the program knows about itself, fixed when it is built.
#include <string>
#include <vector>

namespace duvarel {

struct PlatformConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string content_security_policy;  // the start page's, the program's own (no configuration sets it)
    std::vector<std::string> updater_endpoints;
    std::string updater_pubkey;
    std::string windows_install_mode;
    std::string updater_successor_pubkey;  // empty: none
    bool updater_require_manifest_signature = false;
};

const PlatformConfig& platform_config();

}  // namespace duvarel
