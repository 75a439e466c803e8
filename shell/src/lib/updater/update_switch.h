#pragma once
// Whether this run may look for updates: the configuration, an environment variable and a
// machine-wide marker can each switch it off.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/system.h"  // windows_path_join

namespace duvarel {

// Fixed names: peers rely on them, so they keep their Portuguese form.
inline constexpr const char* kNoUpdateVariable = "DUVAREL_DESKTOP_SEM_ATUALIZACAO";
inline constexpr const char* kMarkerFolder = "Duvarel";
inline constexpr const char* kMarkerName = "desktop-sem-atualizacao";
// Where an administrator switches updating off for the whole machine on Linux.
inline constexpr const char* kMachineMarkerPath = "/etc/duvarel/desktop-sem-atualizacao";
// This platform's fixed machine marker: kMachineMarkerPath on Linux; on Windows the marker under
// the folder the system names for machine-wide application data (update_switch_*.cpp).
std::string_view platform_machine_marker();

// Looks a variable up; nothing when it is absent.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// Whether a marker is present at the path.
using EntryExists = std::function<bool(const std::string& path)>;

// Any entry (a file, a folder, even a dangling link) is a marker, and so is one that cannot be
// examined (no permission, a loop of links): the administrator's switch fails closed. Only
// "no such entry" means absent.
bool marker_present(const std::string& path);

// The marker's path under the folder named by ProgramData, joined by this platform's rules.
std::string update_marker_path(std::string_view program_data);

// Off when the configuration says so, when the variable is set (any value), when the fixed
// machine marker is present (an empty path: there is none), or when the marker under ProgramData
// is (where that variable is set).
bool update_check_allowed(bool enabled, const EnvironmentLookup& env, const EntryExists& exists,
                          std::string_view machine_marker = kMachineMarkerPath);

// The process's own environment and file system.
bool update_check_allowed(bool enabled);

}  // namespace duvarel
