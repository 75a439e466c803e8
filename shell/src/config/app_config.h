#pragma once
// The client's run-time configuration, read from the file compiled into the program.
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/platform_config.h"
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

// The embedded file's configuration, parsed. A file that cannot be parsed ends the process with
// "config/duvarel.json invalido: <error>".
AppConfig load_app_config();

// The client's configuration, read once at startup and handed to what needs it: what the program
// knows about itself (fixed when it is built) and the settings of the file compiled into it.
struct ClientConfig {
    const PlatformConfig* platform = nullptr;
    AppConfig settings;
};

}  // namespace duvarel
