// The window-state facility on Win32: the state file's records live in the application handle; the
// file is read when the facility is set up and written when the message loop ends.
#include <shlobj.h>

#include <map>
#include <string>

#include "lib/core/monitor_windows.h"
#include "lib/core/system.h"
#include "lib/core/windows_text.h"
#include "lib/win32/facility.h"
#include "lib/win32/window.h"

namespace duvarel {
namespace {

// Reads the window's state through Win32, restores it from the saved record and carries the
// records to and from disk. The facility's setup has to run before the window is created, because
// window_state_window_created looks up the record in the loaded map and keeps a pointer to it.
// That pointer is what later window messages update, and at exit the whole map is written.
constexpr const char* kStateFile = ".window-state.json";

}  // namespace

std::string roaming_folder(const App& app) {
    PWSTR folder = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) {
        out = join_path(utf8_text(folder), app.config.platform->identifier);
    }
    CoTaskMemFree(folder);
    return out;
}

WindowNow win32_window_now(const App& app) {
    HWND w = app.window;
    WindowNow now;
    RECT client{}, outer{};
    if (GetClientRect(w, &client))
        now.inner = {static_cast<std::uint32_t>(client.right - client.left),
                     static_cast<std::uint32_t>(client.bottom - client.top)};
    if (GetWindowRect(w, &outer)) now.position = {outer.left, outer.top};
    now.maximized = IsZoomed(w) != 0;
    now.minimized = IsIconic(w) != 0;
    now.fullscreen = app.fullscreen;
    // Full screen strips the caption from the live style, so the saved windowed style is asked
    // instead; otherwise the record would call the window undecorated.
    LONG_PTR style = app.fullscreen ? app.windowed_style : GetWindowLongPtrW(w, GWL_STYLE);
    // WS_CAPTION is two bits, and a window with only a border has one of them, hence the
    // comparison with the full mask.
    now.decorated = (style & WS_CAPTION) == WS_CAPTION;
    now.visible = IsWindowVisible(w) != 0;
    return now;
}

namespace {

std::vector<MonitorArea> monitors() {
    std::vector<MonitorArea> out;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (GetMonitorInfoW(monitor, &info))
                reinterpret_cast<std::vector<MonitorArea>*>(data)->push_back(monitor_area(info));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

// Absent steps leave things as they are. The order matters: the frame style decides the outer
// size, the position decides the DPI, and maximizing or full screen come after both so the normal
// rectangle stays behind them.
void apply(App& app, const RestoreSteps& steps) {
    HWND w = app.window;
    auto style = [w] { return GetWindowLongPtrW(w, GWL_STYLE); };
    if (steps.decorated) {
        LONG_PTR s = style();
        s = *steps.decorated ? (s | WS_OVERLAPPEDWINDOW) : (s & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
        SetWindowLongPtrW(w, GWL_STYLE, s);
        SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    if (steps.position)
        SetWindowPos(w, nullptr, steps.position->x, steps.position->y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (steps.size) {
        RECT r{0, 0, static_cast<LONG>(steps.size->width), static_cast<LONG>(steps.size->height)};
        UINT dpi = GetDpiForWindow(w);
        AdjustWindowRectExForDpi(&r, static_cast<DWORD>(style()), FALSE, 0, dpi ? dpi : 96);
        SetWindowPos(w, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (steps.maximized) ShowWindow(w, *steps.maximized ? SW_MAXIMIZE : SW_RESTORE);
    if (steps.fullscreen) set_fullscreen(app, *steps.fullscreen);
    if (steps.show) {
        if (!IsWindowVisible(w)) ShowWindow(w, IsZoomed(w) ? SW_SHOWMAXIMIZED : SW_SHOW);
        SetForegroundWindow(w);  // the system may keep another program in front: not a failure
    }
}

}  // namespace

void window_state_window_created(App& app) {
    auto entry = app.window_states.try_emplace(kMainWindowLabel).first;
    // Worked out from the record as loaded, before it is filled in below or changed by the window
    // messages that applying the steps sends.
    RestoreSteps steps = restore_steps(entry->second, monitors(), kStateAll);
    if (entry->second == SavedWindowState{}) entry->second = first_record(win32_window_now(app), kStateAll);
    app.window_record = &entry->second;
    apply(app, steps);
}

Facility window_state_facility() {
    return {[](App& app) {
                std::string folder = roaming_folder(app);
                if (!folder.empty()) app.window_states = load_window_state(join_path(folder, kStateFile));
                return ok_status();
            },
            [](App& app) {
                std::string folder = roaming_folder(app);
                if (folder.empty()) return;
                // A closed window's record was taken when it was asked to close.
                if (app.window && app.window_record)
                    refresh_window_state(*app.window_record, win32_window_now(app), kStateAll);
                Status saved = save_window_state(app.window_states, folder, kStateFile);
                (void)saved;  // nothing to tell anyone at exit
            }};
}

}  // namespace duvarel
