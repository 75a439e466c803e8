#include "lib/gtk/update.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/core/test_certificate.h"
#include "lib/gtk/message_dialog.h"
#include "lib/gtk/proxy.h"
#include "lib/gtk/test_probe.h"
#include "lib/updater/host.h"
#include "lib/updater/native_platform.h"
#include "lib/updater/package_manager.h"
#include "lib/updater/update_flow.h"

namespace duvarel {
namespace {

// The process's arguments, the program first.
std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

bool executable_folder_known() {
    char path[4096];
    return ::readlink("/proc/self/exe", path, sizeof path) > 0;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

InstallFacts install_facts(const App& app) {
    return {this_build_facts(app.config.platform->version).bundle_type, marker_present(kAptSourcePath),
            running_in_flatpak(environment, marker_present)};
}

UpdaterHost updater_host(App& app) {
    UpdaterHost host;
    fill_native_platform(host, app.config.platform->identifier);
    host.spawn = [&app](std::function<void()> task) { app.tasks.spawn(std::move(task)); };
    host.show_dialog = [&app](DialogRequest request, std::function<void(bool)> on_answer) {
        return show_message_dialog(app, std::move(request), std::move(on_answer));
    };
    host.restart = [&app] { restart_client(app); };
    host.exit_cleanup = [&app] { exit_cleanup(app); };
    host.create_updater = [&app]() -> Result<Updater> {
        const PlatformConfig& c = *app.config.platform;
        return create_updater(updater_settings(c), this_build_facts(c.version), c.product_name,
                              process_arguments(), executable_folder_known());
    };
    host.extra_trusted_pem = std::string(test_certificate());
    // Both the check and the download run on the task threads, where the lookup may block.
    host.proxy_for = system_proxies_for;
    probe_update_limits(host.limits);  // test builds: shorter download times
    gchar* state = g_build_filename(g_get_user_config_dir(), app.config.platform->identifier.c_str(),
                                    kUpdateStateFile, nullptr);
    host.update_state_file = state;
    g_free(state);
    host.fetch_manifest = https_manifest_fetch(host.limits, host.extra_trusted_pem, system_proxies_for);
    host.fetch_manifest_fresh =
        https_manifest_fetch(host.limits, host.extra_trusted_pem, system_proxies_for, true);
    if (update_route(install_facts(app)) == UpdateRoute::PackageManager) {
        host.upgrade_by_package_manager = [&app](const UpdateRecord& record) {
            return upgrade_through_package_manager(app.executable.empty() ? "/proc/self/exe" : app.executable,
                                                   record.version);
        };
    }
    return host;
}

// This process's children (the engine's network and page processes, their sandboxes), with
// whether each has ended already (a zombie not yet reaped).
std::vector<std::pair<pid_t, bool>> own_children() {
    std::vector<std::pair<pid_t, bool>> children;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // "pid (comm) state ppid ...": the name may hold anything, so read after its last ')'.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (fields >> state >> ppid && ppid == self) children.emplace_back(std::stoi(name), state == 'Z');
    }
    return children;
}

// Ends the children before the program is started again in this process: the new program would
// not know them, and each would stay a zombie once it ended. The engine's processes end on the
// signal; the task threads' child watches reap them meanwhile.
void end_children() {
    using clock = std::chrono::steady_clock;
    for (int sig : {SIGTERM, SIGKILL}) {
        for (const auto& [pid, ended] : own_children())
            if (!ended) ::kill(pid, sig);
        const auto deadline = clock::now() + std::chrono::seconds(2);
        while (clock::now() < deadline) {
            auto children = own_children();
            if (std::all_of(children.begin(), children.end(), [](const auto& c) { return c.second; })) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

[[noreturn]] void relaunch(App& app) {
    exit_cleanup(app);
    // The new process must find the application's name free, or it would hand over to this one.
    // Once the application has stopped it is no longer registered; its bus connection is the
    // session's shared one, still at hand.
    GDBusConnection* bus = nullptr;
    if (app.application && g_application_get_is_registered(G_APPLICATION(app.application))) {
        bus = G_DBUS_CONNECTION(
            g_object_ref(g_application_get_dbus_connection(G_APPLICATION(app.application))));
    } else {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }
    if (bus) {
        GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", app.config.platform->identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (released) g_variant_unref(released);
        g_object_unref(bus);
    }
    end_children();
    std::vector<std::string> args = process_arguments();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program's path as it was at start: a system package may have replaced the file since.
    ::execv(app.executable.empty() ? "/proc/self/exe" : app.executable.c_str(), argv.data());
    std::_Exit(1);
}

}  // namespace

void start_update_check(App& app) {
    if (update_route(install_facts(app)) == UpdateRoute::ManagedElsewhere) {
        std::fprintf(stderr, "%s\n", kFlatpakNotice);
        return;
    }
    UpdaterHost host = updater_host(app);
    host.spawn([host] {
        update_check_task(host);
        // Test builds: the check's end, on the UI thread after any dialog it asked for (the thread
        // runs what is handed to it in order), so a test sees that a check showed nothing.
        g_main_context_invoke(
            nullptr,
            [](gpointer) -> gboolean {
                probe_event("update-check ended");
                return G_SOURCE_REMOVE;
            },
            nullptr);
    });
}

void exit_cleanup(App& app) {
    if (!app.window) return;
    if (g_main_context_is_owner(g_main_context_default()) || !app.loop_running) {
        gtk_widget_hide(GTK_WIDGET(app.window));
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        App* app;
    };
    auto done = std::make_shared<Done>();
    done->app = &app;
    auto* keep = new std::shared_ptr<Done>(done);
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
            auto* d = static_cast<std::shared_ptr<Done>*>(p);
            gtk_widget_hide(GTK_WIDGET((*d)->app->window));
            {
                std::lock_guard lock((*d)->m);
                (*d)->done = true;
            }
            (*d)->cv.notify_all();
            delete d;
            return G_SOURCE_REMOVE;
        },
        keep);
    std::unique_lock lock(done->m);
    done->cv.wait_for(lock, std::chrono::seconds(2), [&] { return done->done; });
}

void quit_on_ui_thread(App& app) {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            g_application_quit(G_APPLICATION(static_cast<App*>(data)->application));
            return G_SOURCE_REMOVE;
        },
        &app);
}

void restart_client(App& app) {
    if (app.loop_running && !g_main_context_is_owner(g_main_context_default())) {
        app.restart_requested = true;
        quit_on_ui_thread(app);
        while (true) std::this_thread::sleep_for(std::chrono::hours(24));  // the UI thread relaunches
    }
    relaunch(app);
}

void relaunch_if_requested(App& app) {
    if (app.restart_requested) relaunch(app);
}

}  // namespace duvarel
