#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/core/profile.h"
#include "lib/gtk/run.h"
#include "lib/updater/package_manager.h"

int main(int argc, char** argv) {
    // Every start behaves the same, whatever its arguments; only the upgrade mode, which the client
    // starts as root through pkexec to let apt upgrade it, and the watch over a run's private folder,
    // read them.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // the watch over a run's private folder, which the run starts itself (profile.h)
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
    return duvarel::run();
}
