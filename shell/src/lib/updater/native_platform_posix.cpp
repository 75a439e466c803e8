// The updater host's part that is this system's: POSIX.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/core/system.h"
#include "lib/updater/http.h"
#include "lib/updater/launch.h"
#include "lib/updater/native_platform.h"

namespace duvarel {
namespace fs = std::filesystem;

void fill_native_platform(UpdaterHost& host, const std::string& app_id) {
    host.target = "linux";
    host.http_get = http_get;
    host.start_installer = start_program;
    host.end_process = [] { std::_Exit(0); };  // nothing after the hand-over runs
    host.run_system_installer = nullptr;
    if (::access("/usr/bin/apt-get", X_OK) == 0) {
        host.run_system_installer = [](const ProgramStart& program) {
            return run_program(program,
                               {"DEBIAN_FRONTEND=noninteractive", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
        };
    }
    std::error_code ec;
    host.temp_dir = fs::temp_directory_path(ec);
    if (ec) host.temp_dir = "/tmp";
    // A temporary folder mounted noexec would refuse every installer: the user's cache folder then.
    struct statvfs info {};
    fs::path cache = user_cache_folder();
    if (::statvfs(host.temp_dir.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) && !cache.empty()) {
        fs::path updates = cache / app_id / "updates";
        fs::create_directories(updates, ec);
        fs::permissions(updates, fs::perms::owner_all, ec);
        if (!ec) host.temp_dir = updates;
    }
}

}  // namespace duvarel
