/*
 * Takes the updater's settings from the platform configuration and refuses an endpoint that does
 * not parse or is not https.
 */
#include "lib/updater/settings.h"

#include "lib/core/navigation.h"

namespace duvarel {

UpdaterSettings updater_settings(const PlatformConfig& config) {
    // Filled by position, so the order must match the members of UpdaterSettings.
    return {config.updater_endpoints, config.updater_pubkey, config.windows_install_mode,
            config.updater_successor_pubkey, config.updater_require_manifest_signature};
}

Status check_updater_settings(const UpdaterSettings& settings) {
    for (const std::string& endpoint : settings.endpoints) {
        std::optional<ParsedUrl> url = parse_url(endpoint);
        if (!url || url->scheme != "https") {
            return Error{"The configured updater endpoint must use a secure protocol like `https`."};
        }
    }
    return ok_status();
}

}  // namespace duvarel
