// The updater facility on Windows: the host record over the Windows platform part, the task
// dialog, the WinHTTP proxy resolver and the client's restart.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "lib/core/system.h"
#include "lib/core/test_certificate.h"
#include "lib/core/windows_text.h"
#include "lib/updater/native_platform.h"
#include "lib/updater/package.h"
#include "lib/updater/update_flow.h"
#include "lib/updater/windows_proxy.h"
#include "lib/win32/facility.h"
#include "lib/win32/window.h"

namespace duvarel {
namespace {

// The process's arguments, the program first, split as the C runtime splits them.
std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) args.push_back(utf8_text(argv[i]));
        LocalFree(argv);
    }
    return args;
}

// The Windows client is the one its NSIS installer put in place: its updates are NSIS installers.
BuildFacts windows_build_facts(const std::string& version) {
    BuildFacts facts = this_build_facts(version);
    facts.target = "windows";
    facts.bundle_type = "nsis";
    return facts;
}

UpdaterHost updater_host(App& app) {
    UpdaterHost host;
    fill_native_platform(host, app.config.platform->identifier);
    host.spawn = [&app](std::function<void()> task) { app.tasks.spawn(std::move(task)); };
    host.show_dialog = [&app](DialogRequest request, std::function<void(bool)> on_answer) {
        return show_message_dialog(app, std::move(request), std::move(on_answer));
    };
    host.restart = [&app] {
        app.restart_requested = true;
        run_on_ui_thread(app, [&app] {
            if (app.window) DestroyWindow(app.window);
        });
        while (true) std::this_thread::sleep_for(std::chrono::hours(24));  // the UI thread relaunches
    };
    host.exit_cleanup = [&app] {
        run_on_ui_thread(app, [&app] {
            if (app.window) ShowWindow(app.window, SW_HIDE);
        });
    };
    host.create_updater = [&app]() -> Result<Updater> {
        const PlatformConfig& c = *app.config.platform;
        return create_updater(updater_settings(c), windows_build_facts(c.version), c.product_name,
                              process_arguments(), !app.executable.empty());
    };
    host.extra_trusted_pem = std::string(test_certificate());
    host.proxy_for = windows_system_proxies;
    // beside the window-state file, as on Linux
    std::string folder = roaming_folder(app);
    if (!folder.empty()) host.update_state_file = utf8_path(join_path(folder, kUpdateStateFile));
    host.fetch_manifest = https_manifest_fetch(host.limits, host.extra_trusted_pem, windows_system_proxies);
    host.fetch_manifest_fresh =
        https_manifest_fetch(host.limits, host.extra_trusted_pem, windows_system_proxies, true);
    return host;
}

}  // namespace

void start_update_check(App& app) {
    UpdaterHost host = updater_host(app);
    // What earlier updates left: the installer ran from its folder after the client had ended.
    // Long done before this run's player accepts a download of its own.
    app.tasks.spawn([folder = host.temp_dir, product = app.config.platform->product_name] {
        remove_leftover_update_folders(folder, product);
    });
    start_update_check(std::move(host));
}

void relaunch_if_requested(App& app) {
    if (!app.restart_requested || app.executable.empty()) return;
    ProgramStart program;
    program.argv.push_back(utf8_text(app.executable));
    std::vector<std::string> args = process_arguments();
    for (std::size_t i = 1; i < args.size(); ++i) program.argv.push_back(args[i]);
    Status started = start_program(program);
    (void)started;  // nothing is left to tell it to
}

}  // namespace duvarel
