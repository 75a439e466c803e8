/*
 * Decides whether this run may look for updates, ending at the first reason not to. The
 * one-argument form passes the real environment, marker_present and the platform's marker to the
 * longer form, which reaches the system only through the functions it is given.
 */
#include "lib/updater/update_switch.h"

#include "lib/core/system.h"

#include <filesystem>
#include <system_error>

namespace duvarel {

std::string update_marker_path(std::string_view program_data) {
    return join_path(join_path(program_data, kMarkerFolder), kMarkerName);
}

bool update_check_allowed(bool enabled, const EnvironmentLookup& env, const EntryExists& exists,
                          std::string_view machine_marker) {
    if (!enabled) return false;
    if (env(kNoUpdateVariable)) return false;
    if (!machine_marker.empty() && exists(std::string(machine_marker))) return false;
    std::optional<std::string> program_data = env("ProgramData");
    if (!program_data) return true;
    return !exists(update_marker_path(*program_data));
}

bool marker_present(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::symlink_status(utf8_path(path), error);
    if (!error) return std::filesystem::exists(status);
    // Libraries differ on whether a missing entry also sets the error code, so absence is
    // recognised both here and by the status above.
    return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
}

bool update_check_allowed(bool enabled) {
    return update_check_allowed(enabled, environment_variable, marker_present, platform_machine_marker());
}

}  // namespace duvarel
