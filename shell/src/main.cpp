#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/core/command_line.h"
#include "lib/core/platform_config.h"
#include "lib/core/profile.h"
#include "lib/gtk/run.h"
#include "lib/updater/package_manager.h"

int main(int argc, char** argv) {
    // Every start behaves the same, whatever words it is given; only the version, the help and the
    // upgrade mode (which the client starts as root through pkexec to let apt upgrade it) are read,
    // before anything needs the display; and the watch over a run's private folder, which the run
    // starts itself (profile.h).
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 2 && args[0] == duvarel::kWatchSessionFolderOption)
        return duvarel::watch_session_folder(args[1]);
    if (auto version = duvarel::apt_upgrade_request(args)) {
        if (::geteuid() != 0) {
            std::fprintf(stderr, "duvarel: %s needs root\n", duvarel::kAptUpgradeOption);
            return 1;
        }
        duvarel::Status upgraded = duvarel::apt_upgrade(*version);
        if (!upgraded) std::fprintf(stderr, "duvarel: %s\n", upgraded.error().c_str());
        return upgraded ? 0 : 1;
    }
    std::string program = argc > 0 ? argv[0] : "";
    program.erase(0, program.find_last_of('/') + 1);
    if (program.empty()) program = "duvarel";
    duvarel::CommandLine line = duvarel::parse_command_line(args);
    switch (line.action) {
        case duvarel::CommandAction::print_version: {
            const duvarel::PlatformConfig& config = duvarel::platform_config();
            std::fputs(duvarel::version_text(config.product_name, config.version).c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        case duvarel::CommandAction::print_help:
            std::fputs(duvarel::help_text(program).c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case duvarel::CommandAction::unknown_option:
            std::fputs(duvarel::unknown_option_text(program, line.option).c_str(), stderr);
            return duvarel::kUsageExitStatus;
        case duvarel::CommandAction::run: break;
    }
    return duvarel::run();
}
