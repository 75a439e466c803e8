#pragma once
// The application handle: what the setup hook and the handlers reach the running client by.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/core/assets.h"
#include "lib/core/load_watch.h"
#include "lib/core/page_process_watch.h"
#include "lib/core/platform_config.h"
#include "lib/core/start_page_handover.h"
#include "lib/core/task_runtime.h"
#include "lib/core/window_state.h"
#include "lib/gtk/profile_notice.h"

namespace duvarel {

struct TrackedWindow;

// Built once at startup on its own thread, owned by the shell for the life of the process.
struct EmbeddedContext {
    const PlatformConfig* config = nullptr;
    AssetTable assets{};
    std::vector<std::string> script_hashes;  // our shell places no scripts in pages
    GdkPixbuf* default_icon = nullptr;       // the built-in icon, decoded; kept for the life of the process
};

EmbeddedContext build_embedded_context();

struct App {
    EmbeddedContext context;
    GtkApplication* application = nullptr;
    std::string executable;  // the program's path at start
    ProfileFolders profile;  // checked at start; not kept: the session is in memory
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebView* start_view = nullptr;  // the start page, in front of the game's view until it gives way
    StartPageHandover handover;
    guint start_page_timer = 0;  // the longest the start page stays
    guint committed_timer = 0;   // a committed game page counts as ready
    LoadWatch loads;             // the game view's top-level loads
    guint answer_timer = 0;      // the running top-level load's wait for an answer
    unsigned answer_bound_ms = kLoadAnswerTimeoutSeconds * 1000;  // shorter only in test builds
    PageProcessWatch page_process;                                // the game view's page process
    guint hang_timer = 0;                               // how long the page's process may go on not answering
    unsigned hang_bound_ms = kHungPageSeconds * 1000;   // shorter only in test builds
    unsigned page_probe_ms = kPageProbeSeconds * 1000;  // the window's question to the page's process
    bool fullscreen = false;                            // as the window manager last reported it
    bool page_fullscreen = false;                       // the page's own full screen
    GtkWidget* fullscreen_notice = nullptr;             // said over the page when it takes the screen
    guint fullscreen_notice_timer = 0;
    GdkRGBA background{};  // the window's colour, behind the start page
    WebKitHardwareAccelerationPolicy engine_drawing = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    TaskRuntime tasks{2};
    StateMap window_states;                   // the state file's records, by window label
    TrackedWindow* tracked_window = nullptr;  // the window whose record follows it, while it is open
    std::atomic<bool> restart_requested{false};
};

}  // namespace duvarel
