#pragma once
// What the setup hook and the update tasks reach the running client by.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "lib/core/assets.h"
#include "lib/core/drawing_path.h"
#include "lib/core/task_runtime.h"
#include "lib/core/window_state.h"
#include "lib/gtk/profile_notice.h"
#include "lib/gtk/sandbox.h"

namespace duvarel {

struct TrackedWindow;

// The built-in icon, decoded; nothing when it cannot be.
GdkPixbuf* decode_default_icon();

struct App;
// Asks the application to end from any thread: the UI thread's loop takes the request.
void quit_on_ui_thread(App& app);

// The application handle: the configuration, the window and its game view, the task runtime, the
// UI thread's event loop, the window-state records and the restart. Each concern of the window
// keeps its own state in a record of its own, kept with the object it concerns (kept.h).
struct App {
    ClientConfig config;  // the platform's from the start, the file's settings from the setup hook
    EmbeddedContext context;
    GdkPixbuf* default_icon = nullptr;  // the built-in icon; kept for the life of the process
    GtkApplication* application = nullptr;
    std::string executable;  // the program's path at start
    ProfileFolders profile;  // checked at start
    SandboxCheck sandbox;    // started at start, answered when the web context is made
    bool game_mode = false;  // Steam's game mode: full screen from the start, the on-screen keyboard
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;  // the game's
    TaskRuntime tasks{2};
    StateMap window_states;                   // the state file's records, by window label
    TrackedWindow* tracked_window = nullptr;  // the window whose record follows it, while it is open
    std::atomic<bool> loop_running{false};    // the UI thread's event loop takes requests
    std::atomic<bool> restart_requested{false};
    DrawingPath drawing = DrawingPath::fast;  // chosen before the engine starts
    GraphicsDriver graphics_driver;           // as tried then
    int exit_status = 0;                      // the status the client ends with once its loop has ended
};

}  // namespace duvarel
