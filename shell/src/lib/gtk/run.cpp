#include "lib/gtk/run.h"

#include <glib-unix.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/core/game_mode.h"
#include "lib/core/navigation.h"
#include "lib/gtk/facility.h"
#include "lib/gtk/main_window.h"
#include "lib/gtk/network_guard.h"
#include "lib/gtk/profile_notice.h"
#include "lib/gtk/renderer.h"
#include "lib/gtk/sandbox.h"
#include "lib/gtk/update.h"
#include "lib/gtk/web_context.h"

namespace duvarel {
namespace {

// One line on standard error, then the process ends: no clean-up, no dialog, no core dump.
[[noreturn]] void fail_startup(const char* prefix, const std::string& description) {
    std::fprintf(stderr, "%s: %s\n", prefix, description.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

struct Run {
    App* app;
    const std::vector<Facility>* facilities;
    bool primary = false;  // this process runs the window (a second start only hands over)
};

// The first activation builds the client; a later one (a second start) raises its window.
void on_activate(GtkApplication*, gpointer data) {
    Run& run = *static_cast<Run*>(data);
    App& app = *run.app;
    if (app.window) {
        gtk_window_present(app.window);
        return;
    }
    run.primary = true;
    Status set_up = init_facilities(*run.facilities, app);
    if (!set_up) fail_startup("erro ao iniciar o cliente Duvarel", set_up.error());
    Status status = setup_hook(app);
    if (!status) fail_startup("erro ao preparar o cliente Duvarel", status.error());
}

// The end of a session (SIGTERM, SIGHUP) or Ctrl+C: closed like the player closes the window.
gboolean on_quit_signal(gpointer data) {
    App& app = *static_cast<App*>(data);
    if (app.window) {
        gtk_window_close(app.window);
    } else {
        g_application_quit(G_APPLICATION(app.application));
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int run() {
    // Facilities, set up in this order once the application is activated, before the setup hook.
    // Opening links and showing dialogs need no set-up of their own.
    const std::vector<Facility> facilities = {window_state_facility(), updater_facility()};
    // After an update this program may have replaced the client in its own process: children of
    // the program before it that ended before the switch are reaped here.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    static App app;
    if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
        app.executable = exe;
        g_free(exe);
    }
    // The environment the engine's processes start with: before any thread and any GIO module.
    prepare_network_guard(web_process_folder(app.executable));
    // Built on this thread: it reads tables compiled into the program and decodes one small icon,
    // which needs no more stack than any thread has.
    app.config.platform = &platform_config();
    app.context = build_embedded_context();
    app.default_icon = decode_default_icon();
    app.game_mode = is_game_mode_session(
        {g_getenv("XDG_CURRENT_DESKTOP"), g_getenv("SteamDeck"), g_getenv("SteamGamepadUI")});
    app.profile = prepare_profile(app.config.platform->identifier);  // before GLib reads the folders
    choose_renderer(app);
    app.sandbox = start_sandbox_check();  // answered while the display and the window are set up

    // Named after the application identifier, like its desktop entry: WM_CLASS on X11, the app id
    // on Wayland, so docks and window lists show the program's icon.
    g_set_prgname(app.config.platform->identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        fail_startup("erro ao iniciar o cliente Duvarel", "cannot open the display");
    }
    // One client per user session: a second start raises the running window and ends.
    app.application =
        gtk_application_new(app.config.platform->identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    Run state{&app, &facilities};
    g_signal_connect(app.application, "activate", G_CALLBACK(on_activate), &state);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, &app);

    app.loop_running = true;
    int status = g_application_run(G_APPLICATION(app.application), 0, nullptr);
    app.loop_running = false;
    if (!state.primary) {
        remove_private_folder(app.profile);
        return status;
    }
    relaunch_if_requested(app);  // the program started again finds this run's private folder left over

    exit_facilities(facilities, app);
    remove_private_folder(app.profile);
    return status ? status : app.exit_status;
}

}  // namespace duvarel
