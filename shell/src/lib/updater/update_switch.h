#pragma once
// Whether this run may look for updates: the configuration, an environment variable and a
// machine-wide marker can each switch it off.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace duvarel {

inline constexpr const char* kNoUpdateVariable = "DUVAREL_DESKTOP_SEM_ATUALIZACAO";
inline constexpr const char* kMarkerFolder = "Duvarel";
inline constexpr const char* kMarkerName = "desktop-sem-atualizacao";

// Looks a variable up; nothing when it is absent.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// Whether an entry (file or folder, links followed) exists; a failed query counts as none.
using EntryExists = std::function<bool(const std::string& path)>;

// Windows path joining: a backslash between the parts unless the first already ends in one.
std::string windows_path_join(std::string_view base, std::string_view component);

// The marker's path under the folder named by ProgramData, joined by this platform's rules.
std::string update_marker_path(std::string_view program_data);

bool update_check_allowed(bool enabled, const EnvironmentLookup& env, const EntryExists& exists);

// The process's own environment and file system.
bool update_check_allowed(bool enabled);

}  // namespace duvarel
