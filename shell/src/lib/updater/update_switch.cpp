#include "lib/updater/update_switch.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace duvarel {

std::string windows_path_join(std::string_view base, std::string_view component) {
    std::string out(base);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += component;
    return out;
}

std::string update_marker_path(std::string_view program_data) {
    return (std::filesystem::path(program_data) / kMarkerFolder / kMarkerName).string();
}

bool update_check_allowed(bool enabled, const EnvironmentLookup& env, const EntryExists& exists) {
    if (!enabled) return false;
    if (env(kNoUpdateVariable)) return false;
    if (exists(kMachineMarkerPath)) return false;
    std::optional<std::string> program_data = env("ProgramData");
    if (!program_data) return true;
    return !exists(update_marker_path(*program_data));
}

bool marker_present(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (!error) return std::filesystem::exists(status);
    return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
}

bool update_check_allowed(bool enabled) {
    return update_check_allowed(
        enabled,
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (!value) return std::nullopt;
            return std::string(value);
        },
        marker_present);
}

}  // namespace duvarel
