#pragma once
// The main window on Win32: creation, what the window-state rules read and do, full screen,
// and running work on the UI thread.
#include <functional>

#include "lib/core/result.h"
#include "lib/win32/app.h"

namespace duvarel {

// Builds the window from the configuration's window section (hidden until the state is restored)
// and starts its web view.
Status create_main_window(App& app);

// The window as it is, in physical pixels.
WindowNow win32_window_now(const App& app);

// Puts the main window back as its record remembers it (or shows it, and takes its first record).
void window_state_window_created(App& app);

// Borderless full screen on the window's monitor, and back to the style and placement it left.
bool set_fullscreen(App& app, bool on);

// Runs `work` on the UI thread: at once there, else posted to the window's loop (dropped when the
// window is gone). Never waits.
void run_on_ui_thread(App& app, std::function<void()> work);

// The window's size in physical pixels for `logical` pixels on the window's monitor.
Size physical_size(HWND window, double width, double height);

}  // namespace duvarel
