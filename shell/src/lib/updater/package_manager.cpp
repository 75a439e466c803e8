/*
 * Picks who carries out an update and, where that is apt, builds and runs the commands. A caller
 * without root goes through pkexec, which starts the given program with the upgrade option and the
 * version; a caller with root makes the apt-get runs directly. Both paths run commands through
 * run_and_wait, which turns an exit status into a Status.
 */
#include "lib/updater/package_manager.h"

#include <unistd.h>

#include <cstdlib>

#include "lib/updater/install.h"
#include "lib/updater/launch.h"
#include "lib/updater/semver.h"

namespace duvarel {

// Flatpak is tested first, so it wins even when the other facts describe a Debian install. A "deb"
// build without its apt source falls through to Itself.
UpdateRoute update_route(const InstallFacts& facts) {
    if (facts.in_flatpak) return UpdateRoute::ManagedElsewhere;
    if (facts.bundle_type == "deb" && facts.apt_source_present) return UpdateRoute::PackageManager;
    return UpdateRoute::Itself;
}

bool running_in_flatpak(const EnvironmentLookup& env, const EntryExists& exists) {
    return env("FLATPAK_ID").has_value() || exists("/.flatpak-info");
}

std::vector<std::vector<std::string>> apt_upgrade_commands(const std::string& source,
                                                           const std::string& package,
                                                           const std::string& version) {
    const std::vector<std::string> only_source = {"-o", "Dir::Etc::sourcelist=" + source, "-o",
                                                  "Dir::Etc::sourceparts=-"};
    // Without --error-on=any, apt-get update can exit with 0 after a failed download, and the
    // upgrade would go on with old lists.
    std::vector<std::string> refresh = {"/usr/bin/apt-get", "update", "--error-on=any"};
    refresh.insert(refresh.end(), only_source.begin(), only_source.end());
    // With the sources narrowed to one file, apt would otherwise delete the lists of the others as
    // unused.
    refresh.insert(refresh.end(), {"-o", "APT::Get::List-Cleanup=0"});
    std::vector<std::string> upgrade = {"/usr/bin/apt-get", "install", "--only-upgrade", "--yes",
                                        "--no-install-recommends"};
    upgrade.insert(upgrade.end(), only_source.begin(), only_source.end());
    upgrade.push_back(package + "=" + version);
    return {refresh, upgrade};
}

std::vector<std::string> apt_handover_command(const std::string& program, const std::string& version,
                                              bool as_root) {
    if (as_root) return {};
    return {"/usr/bin/pkexec", program, kAptUpgradeOption, version};
}

// The digits-and-dots test is narrower than parse_semver: "1.4.0" passes, while "1.4.0-rc.1"
// parses and is still refused.
std::optional<std::string> apt_upgrade_request(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != kAptUpgradeOption) return std::nullopt;
    // A version as the manifest gives it, and nothing apt would read as an option or a pattern.
    if (!parse_semver(args[1]) || args[1].find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    return args[1];
}

Status run_and_wait(const std::vector<std::string>& command) {
    std::vector<std::string> env = {"DEBIAN_FRONTEND=noninteractive", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    // A test run points apt at its own configuration (its throwaway certificate authority).
    if (const char* apt_config = std::getenv("APT_CONFIG"))
        env.push_back(std::string("APT_CONFIG=") + apt_config);
    Result<int> status = run_program({command}, env);
    if (!status) return Error{status.error()};
    // The emptiness test must come first, since front() on an empty vector is undefined.
    return system_installer_outcome(*status, !command.empty() && command.front() == "/usr/bin/pkexec");
}

Status apt_upgrade(const std::string& version) {
    for (const auto& command : apt_upgrade_commands(kAptSourcePath, kAptPackageName, version)) {
        Status s = run_and_wait(command);
        if (!s) return s;
    }
    return ok_status();
}

Status upgrade_through_package_manager(const std::string& program, const std::string& version) {
    // Tested before pkexec starts, so a version that would be refused costs no password prompt.
    if (!apt_upgrade_request({kAptUpgradeOption, version}))
        return Error{"version " + version + " cannot be installed by the package manager"};
    std::vector<std::string> handover = apt_handover_command(program, version, ::geteuid() == 0);
    if (handover.empty()) return apt_upgrade(version);
    return run_and_wait(handover);
}

}  // namespace duvarel
