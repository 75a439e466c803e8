#pragma once
// The client's run-time configuration, read from the file compiled into the program.
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace duvarel {

struct WindowConfig {
    double width = 0;
    double height = 0;
    double minWidth = 0;
    double minHeight = 0;
    bool startMaximized = false;
    bool startFullscreen = false;
    std::string background;
};

struct UpdaterConfig {
    bool enabled = false;
};

// What the game page may use beyond what every page gets.
struct WebPlatformConfig {
    // SharedArrayBuffer and shared WebAssembly memory (threads), for every page of the page's
    // process: the engine has no switch for cross-origin-isolated documents alone.
    bool threads = false;
};

struct AppConfig {
    std::string productName;
    std::string gameUrl;
    std::string gamePath;
    std::vector<std::string> allowedHosts;
    WindowConfig window;
    UpdaterConfig updater;
    WebPlatformConfig webPlatform;  // optional in the file: absent means all off
};

// Parses a configuration file's text; the error names what was wrong, with line and column.
Result<AppConfig> parse_app_config(std::string_view text);

// The process-wide configuration, parsed from the embedded file on the first call (thread-safe).
// A file that cannot be parsed ends the process with "config/duvarel.json invalido: <error>".
const AppConfig& app_config();

}  // namespace duvarel
