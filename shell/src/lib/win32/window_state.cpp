// The window-state facility on Win32: the table lives in the application handle; the file is read
// when the facility is set up and written when the message loop ends.
#include <shlobj.h>

#include <map>
#include <string>

#include "lib/core/system.h"
#include "lib/core/windows_text.h"
#include "lib/win32/facility.h"
#include "lib/win32/window.h"

namespace duvarel {
namespace {

constexpr const char* kStateFile = ".window-state.json";

}  // namespace

std::string roaming_folder(const App& app) {
    PWSTR folder = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) {
        out = join_path(utf8_text(folder), app.context.config->identifier);
    }
    CoTaskMemFree(folder);
    return out;
}

WindowOps win32_window_ops(App& app) {
    App* a = &app;
    auto hwnd = [a] { return a->window; };
    auto style = [hwnd] { return GetWindowLongPtrW(hwnd(), GWL_STYLE); };
    WindowOps o;
    o.inner_size = [hwnd]() -> std::optional<Size> {
        RECT r;
        if (!GetClientRect(hwnd(), &r)) return std::nullopt;
        return Size{static_cast<std::uint32_t>(r.right - r.left),
                    static_cast<std::uint32_t>(r.bottom - r.top)};
    };
    o.outer_position = [hwnd]() -> std::optional<Point> {
        RECT r;
        if (!GetWindowRect(hwnd(), &r)) return std::nullopt;
        return Point{r.left, r.top};
    };
    o.is_maximized = [hwnd] { return std::optional<bool>(IsZoomed(hwnd()) != 0); };
    o.is_minimized = [hwnd] { return std::optional<bool>(IsIconic(hwnd()) != 0); };
    o.is_fullscreen = [a] { return std::optional<bool>(a->fullscreen); };
    o.is_decorated = [a, style] {
        LONG_PTR s = a->fullscreen ? a->windowed_style : style();
        return std::optional<bool>((s & WS_CAPTION) == WS_CAPTION);
    };
    o.is_visible = [hwnd] { return std::optional<bool>(IsWindowVisible(hwnd()) != 0); };
    o.set_size = [hwnd, style](Size s) {
        RECT r{0, 0, static_cast<LONG>(s.width), static_cast<LONG>(s.height)};
        UINT dpi = GetDpiForWindow(hwnd());
        AdjustWindowRectExForDpi(&r, static_cast<DWORD>(style()), FALSE, 0, dpi ? dpi : 96);
        return SetWindowPos(hwnd(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
    };
    o.set_position = [hwnd](Point p) {
        return SetWindowPos(hwnd(), nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
    };
    o.set_maximized = [hwnd](bool on) {
        ShowWindow(hwnd(), on ? SW_MAXIMIZE : SW_RESTORE);
        return true;
    };
    o.set_fullscreen = [a](bool on) { return set_fullscreen(*a, on); };
    o.set_decorated = [hwnd, style](bool on) {
        LONG_PTR s = style();
        s = on ? (s | WS_OVERLAPPEDWINDOW) : (s & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
        SetWindowLongPtrW(hwnd(), GWL_STYLE, s);
        return SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED) != 0;
    };
    o.show = [hwnd] {
        if (!IsWindowVisible(hwnd())) ShowWindow(hwnd(), IsZoomed(hwnd()) ? SW_SHOWMAXIMIZED : SW_SHOW);
        return true;
    };
    o.focus = [hwnd] {
        SetForegroundWindow(hwnd());  // the system may keep another program in front: not a failure
        return true;
    };
    o.monitors = [] {
        std::vector<MonitorArea> out;
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
                MONITORINFO info{};
                info.cbSize = sizeof info;
                if (GetMonitorInfoW(monitor, &info)) {
                    const RECT& m = info.rcMonitor;
                    const RECT& w = info.rcWork;
                    reinterpret_cast<std::vector<MonitorArea>*>(data)->push_back(
                        {m.left, m.top, static_cast<std::uint32_t>(m.right - m.left),
                         static_cast<std::uint32_t>(m.bottom - m.top), w.left, w.top,
                         static_cast<std::uint32_t>(w.right - w.left),
                         static_cast<std::uint32_t>(w.bottom - w.top)});
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&out));
        return out;
    };
    return o;
}

Facility window_state_facility() {
    return {[](App& app) {
                std::string folder = roaming_folder(app);
                if (!folder.empty()) {
                    std::lock_guard lock(app.window_states.table_lock);
                    app.window_states.states = load_window_state(join_path(folder, kStateFile));
                }
                return ok_status();
            },
            [](App& app) {
                std::string folder = roaming_folder(app);
                if (folder.empty()) return;
                // A closed window's record was taken when it was asked to close.
                std::map<std::string, const WindowOps*> open;
                if (app.window) open[kMainWindowLabel] = &app.window_ops;
                Status saved = save_window_state(app.window_states, open, folder, kStateFile);
                (void)saved;  // nothing to tell anyone at exit
            }};
}

}  // namespace duvarel
