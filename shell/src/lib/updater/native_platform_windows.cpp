// The updater host's part that is this system's: Windows.
#include <cstdlib>

#include "lib/core/system.h"
#include "lib/updater/http.h"
#include "lib/updater/launch.h"
#include "lib/updater/native_platform.h"
#include "lib/updater/package_files.h"

namespace duvarel {
namespace fs = std::filesystem;

void fill_native_platform(UpdaterHost& host, const std::string& app_id) {
    host.target = "windows";
    host.http_get = http_get;
    host.start_installer = start_program;
    host.end_process = [] { std::_Exit(0); };  // nothing after the hand-over runs
    host.run_system_installer = nullptr;       // installers are programs of their own here
    std::error_code ec;
    host.temp_dir = fs::temp_directory_path(ec);
    if (!ec) return;
    // no usable temporary folder: the user's cache folder
    fs::path cache = user_cache_folder();
    if (cache.empty()) return;
    fs::path updates = cache / utf8_path(app_id) / "updates";
    fs::create_directories(updates, ec);
    if (!ec) host.temp_dir = updates;
}

}  // namespace duvarel
