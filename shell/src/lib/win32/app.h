#pragma once
// The application handle of the Windows shell: what the setup hook and the handlers reach the
// running client by. Everything in it is used on the UI thread, except where a field says so.
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "lib/core/assets.h"
#include "lib/core/color.h"
#include "lib/core/containment.h"
#include "lib/core/drawing_path.h"
#include "lib/core/load_watch.h"
#include "lib/core/task_runtime.h"
#include "lib/core/window_state.h"
#include "lib/win32/gamepads.h"
#include "lib/win32/web_view.h"

namespace duvarel {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const wchar_t* kMainWindowClass = L"DuvarelMainWindow";

struct App {
    ClientConfig config;  // the platform's from the start, the file's settings from the setup hook
    EmbeddedContext context;
    std::wstring executable;  // the program's path at start
    HWND window = nullptr;
    std::unique_ptr<WebView> view;
    Rgba background;
    HBRUSH background_brush = nullptr;
    Size min_inner_size;  // logical pixels
    // Full screen is borderless: the style and placement it left, to go back to.
    bool fullscreen = false;
    LONG_PTR windowed_style = 0;
    WINDOWPLACEMENT windowed_placement{};
    bool page_fullscreen = false;      // the page's own full screen (the window's follows it)
    bool fullscreen_for_page = false;  // the window went full screen for the page, and leaves with it
    bool escape_down = false;          // Esc held in the page's full screen: a timer leaves it
    bool keeping_awake = false;        // the system is told the display is needed
    Gamepads gamepads;                 // the player's, and when one was last played
    LoadWatch loads;
    HandOverState hand_overs;  // the addresses the window's page has had handed to the browser
    TaskRuntime tasks{2};
    StateMap window_states;                      // the state file's records, by window label
    SavedWindowState* window_record = nullptr;   // the main window's, in window_states, while it is open
    std::atomic<bool> loop_running{false};       // the message loop runs: dialogs can be shown
    std::atomic<bool> restart_requested{false};  // set by the updater's threads
    GraphicsDriver graphics_driver;              // the GPU's adapter and driver version, at start
    DrawingWatch drawing;                        // its path: the engine's GPU on (fast) or off (safe)
};

}  // namespace duvarel
