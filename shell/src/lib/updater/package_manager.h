#pragma once
// Updates that something else carries out: the system's package manager when the client came from
// the studio's Debian package and its apt source is in place, nothing at all inside Flatpak.
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"
#include "lib/updater/update_switch.h"

namespace duvarel {

// What the Debian package installs (the keyring) and writes on installation (the source).
inline constexpr const char* kAptSourcePath = "/etc/apt/sources.list.d/duvarel.sources";
inline constexpr const char* kAptPackageName = "duvarel";
// The client's own program, started by pkexec with this option and a version, runs the upgrade as
// root and exits with its status.
inline constexpr const char* kAptUpgradeOption = "--apt-upgrade";

enum class UpdateRoute {
    Itself,            // downloads, checks and installs a signed package itself
    PackageManager,    // apt upgrades the client's package from the studio's repository
    ManagedElsewhere,  // Flatpak keeps it current: no check, no install
};

struct InstallFacts {
    std::optional<std::string> bundle_type;  // the package kind the build was made for ("deb")
    bool apt_source_present = false;         // kAptSourcePath exists
    bool in_flatpak = false;
};

UpdateRoute update_route(const InstallFacts& facts);

// Inside a Flatpak sandbox: FLATPAK_ID set or /.flatpak-info present (each is enough).
bool running_in_flatpak(const EnvironmentLookup& env, const EntryExists& exists);
inline constexpr const char* kFlatpakNotice =
    "duvarel: running inside Flatpak, which keeps the client up to date; the client does not look for "
    "updates";

// The two apt-get runs, as root: refresh the studio's source alone (an unreachable, expired or
// wrongly signed repository is an error; other sources' lists are kept), then upgrade the client's
// package, and only it, to `version` from that source.
std::vector<std::vector<std::string>> apt_upgrade_commands(const std::string& source,
                                                           const std::string& package,
                                                           const std::string& version);

// What the client starts to upgrade itself to `version`: its own program `program` in upgrade mode,
// through pkexec (one password prompt for both runs). Empty as root: the runs are made directly.
std::vector<std::string> apt_handover_command(const std::string& program, const std::string& version,
                                              bool as_root);

// The upgrade-mode arguments (after the program): the version when they are exactly the option and
// a valid version, nothing otherwise.
std::optional<std::string> apt_upgrade_request(const std::vector<std::string>& args);

// Runs a program (a full path) with `argv` and a fixed environment for the package tools, and waits;
// its end read as the system package installer's (pkexec's 126 and 127: not authorized).
Status run_and_wait(const std::vector<std::string>& command);

// Runs apt_upgrade_commands for the client's package, stopping at the first failure.
Status apt_upgrade(const std::string& version);

// The whole hand-over from a client: pkexec and the upgrade mode, or the runs as root.
Status upgrade_through_package_manager(const std::string& program, const std::string& version);

}  // namespace duvarel
