// The main window: a top-level window whose whole client area is the web view.
#include "lib/win32/window.h"

#include <dxgi.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "lib/core/accelerator.h"
#include "lib/core/csp.h"
#include "lib/core/drawing_path.h"
#include "lib/core/navigation.h"
#include "lib/core/system.h"
#include "lib/core/web_platform.h"
#include "lib/core/windows_text.h"
#include "lib/win32/facility.h"
#include "lib/win32/test_bounds.h"

namespace duvarel {
namespace {

constexpr UINT kRunMessage = WM_APP + 1;
constexpr UINT_PTR kEscapeHoldTimer = 1;
constexpr UINT_PTR kGamepadUseTimer = 2;
// Exactly these, and no proxy argument: the view follows the system's proxy settings.
constexpr const wchar_t* kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    L"--autoplay-policy=no-user-gesture-required";

App* app_of(HWND window) {
    return reinterpret_cast<App*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

UINT window_dpi(HWND window) {
    UINT dpi = GetDpiForWindow(window);
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The outer size of a window whose client area is `inner`, with the window's current style.
SIZE outer_size(HWND window, Size inner) {
    // The rectangle starts at 0,0 and the adjustment pushes its left and top below zero, hence the
    // subtractions. With a frame of 8 at the sides and bottom and 31 on top, 800x600 becomes
    // -8,-31,808,608, so 816x639.
    RECT r{0, 0, static_cast<LONG>(inner.width), static_cast<LONG>(inner.height)};
    AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE, 0,
                             window_dpi(window));
    return {r.right - r.left, r.bottom - r.top};
}

// The GPU the engine draws on: the first adapter's name, its vendor and device, and the version of
// its user-mode driver. Unknown parts stay empty.
GraphicsDriver windows_graphics_driver() {
    GraphicsDriver out{true, true, {}, {}, {}};
    IDXGIFactory1* factory = nullptr;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return out;
    IDXGIAdapter1* adapter = nullptr;
    if (SUCCEEDED(factory->EnumAdapters1(0, &adapter))) {
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc))) {
            out.renderer = utf8_text(desc.Description);
            char ids[32];
            std::snprintf(ids, sizeof ids, "%04x:%04x", desc.VendorId, desc.DeviceId);
            out.driver = ids;
        }
        LARGE_INTEGER version{};
        if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version))) {
            auto part = [&](int shift) { return std::to_string((version.QuadPart >> shift) & 0xFFFF); };
            out.version = part(48) + "." + part(32) + "." + part(16) + "." + part(0);
        }
        adapter->Release();
    }
    factory->Release();
    return out;
}

std::string drawing_state_path(const App& app) {
    std::string folder = roaming_folder(app);
    return folder.empty() ? std::string() : join_path(folder, kDrawingStateFile);
}

// The GPU process kept ending: the client starts again with the engine's GPU off, and remembers
// it for this GPU and driver. The next process starts so even where the memory cannot be written.
void turn_gpu_off(App& app) {
    std::string path = drawing_state_path(app);
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(utf8_path(roaming_folder(app)), ec);
        (void)replace_file(path, drawing_memory_text(drawing_memory_of(app.graphics_driver)));
    }
    SetEnvironmentVariableW(L"DUVAREL_SAFE_DRAWING", L"1");
    app.restart_requested = true;
    PostMessageW(app.window, WM_CLOSE, 0, 0);
}

void show_page(App& app, const std::string& uri) {
    if (!uri.empty() && app.view) app.view->navigate(uri);
}

void carry_out(App& app, const LoadSteps& steps) {
    // WebView2 gives up a silent server itself (status 7) and reports a stalled page's process as
    // failed, so the watch's timers and probes have no work here: only its pages.
    show_page(app, steps.show);
}

// WebView2 leaves the page's full screen on any Esc, and the page never sees it: the client takes
// Esc first, gives the page its key events itself, and leaves only for an Esc held down (as the
// Linux client does). Only Esc: WebView2 leaves the page's keys alone otherwise.
bool page_fullscreen_key(App& app, int kind, unsigned key) {
    bool pressed = kind == kKeyEventKindKeyDown;
    bool released = kind == kKeyEventKindKeyUp;
    if (key != kVirtualKeyEscape || !(pressed || released)) return false;
    bool fullscreen_now = app.page_fullscreen || (released && app.escape_down);
    if (fullscreen_key_route(key, fullscreen_now) != FullscreenKeyRoute::to_page_held_leaves || !app.view) {
        return false;
    }
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    app.view->run_script(page_key_script({.down = pressed,
                                          .virtual_key = key,
                                          .shift = shift,
                                          .ctrl = ctrl,
                                          .repeat = pressed && app.escape_down}));
    if (pressed && !app.escape_down) {
        app.escape_down = true;
        SetTimer(app.window, kEscapeHoldTimer, kLeaveFullscreenHoldMs, nullptr);
    } else if (released) {
        KillTimer(app.window, kEscapeHoldTimer);
        app.escape_down = false;
    }
    return true;
}

// While the window fills the screen and can be seen the system keeps the display on and does not
// sleep; the request ends with full screen, a minimized window and the window itself.
void follow_keep_awake(App& app) {
    HWND w = app.window;
    IdleState state{.window_visible = w && IsWindowVisible(w) && !IsIconic(w),
                    .fullscreen = app.fullscreen,
                    .gamepad_in_use = app.gamepads.in_use};
    bool wanted = keep_screen_awake(state);
    if (wanted == app.keeping_awake) return;
    app.keeping_awake = wanted;
    SetThreadExecutionState(wanted ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED
                                   : ES_CONTINUOUS);
}

// A gamepad played keeps the display on until the idle bound has passed since its last play: one
// timer, armed for what is left; when it fires, armed again for what later play has left, or the
// gamepad is let go. Nothing runs while no one plays.
void arm_gamepad_timer(App& app) {
    Gamepads& g = app.gamepads;
    std::int64_t left = gamepad_use_left_ms(static_cast<std::int64_t>(g.last_play_ms),
                                            static_cast<std::int64_t>(GetTickCount64()), g.idle_ms);
    g.timer_armed = left > 0 && SetTimer(app.window, kGamepadUseTimer, static_cast<UINT>(left), nullptr) != 0;
    if (!g.timer_armed && g.in_use) {
        g.in_use = false;
        follow_keep_awake(app);
    }
}

void on_gamepad_play(App& app) {
    Gamepads& g = app.gamepads;
    g.last_play_ms = GetTickCount64();
    if (!g.in_use) {
        g.in_use = true;
        follow_keep_awake(app);
    }
    if (!g.timer_armed) arm_gamepad_timer(app);
}

WebViewEvents view_events(App& app) {
    App* a = &app;
    WebViewEvents events;
    events.navigation_starting = [a](const std::string& uri, bool user_initiated) {
        std::optional<ParsedUrl> url = parse_url(uri);
        if (!url) return false;
        const AppConfig& config = a->config.settings;
        if (!is_navigation_allowed(*url, config.allowedHosts, config.gamePath)) {
            open_externally(*a, url->serialized, user_initiated);
            return false;
        }
        carry_out(*a, on_load_event(a->loads, {LoadEventKind::started}));
        return true;
    };
    events.new_window_requested = [a](const std::string& uri, bool user_initiated) {
        open_externally(*a, uri, user_initiated);
    };
    events.navigation_completed = [a](bool success, int status) {
        LoadEvent event{success ? LoadEventKind::finished : LoadEventKind::failed};
        event.error_status = status;
        carry_out(*a, on_load_event(a->loads, event));
    };
    events.accelerator_key = [a](int kind, unsigned key) {
        if (page_fullscreen_key(*a, kind, key)) return true;
        if (!is_fullscreen_toggle(kind, key)) return false;
        set_fullscreen(*a, fullscreen_after_toggle(a->fullscreen));  // a failure is ignored
        return true;
    };
    events.page_fullscreen_changed = [a](bool on) {
        a->page_fullscreen = on;
        if (on && !a->fullscreen) {
            a->fullscreen_for_page = set_fullscreen(*a, true);
        } else if (!on) {
            KillTimer(a->window, kEscapeHoldTimer);
            if (a->fullscreen_for_page) set_fullscreen(*a, false);
            a->fullscreen_for_page = false;
        }
    };
    events.process_failed = [a] { carry_out(*a, on_load_event(a->loads, {LoadEventKind::process_ended})); };
    events.gpu_process_failed = [a] {
        DrawingSteps steps = on_drawing_event(a->drawing, DrawingEvent::gpu_process_ended);
        // the page may have lost what it drew: it comes back as after a crash of its process
        if (steps.recover) carry_out(*a, on_load_event(a->loads, {LoadEventKind::process_ended}));
        if (steps.fall_back) turn_gpu_off(*a);
    };
    events.local_request = [a](const std::string& uri) {
        std::string prefix = std::string(kLocalScheme) + "://" + std::string(kLocalSchemeHost);
        std::string path = uri.compare(0, prefix.size(), prefix) == 0 ? uri.substr(prefix.size()) : "/";
        PagePolicy policy{a->config.platform->content_security_policy, a->context.script_hashes,
                          random_nonce};
        return answer_local_request(a->context.assets, path, policy);
    };
    return events;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wparam, lparam);
    }
    App* app = app_of(window);
    if (!app) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case kRunMessage: {
            std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
            (*work)();
            return 0;
        }
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            Size least = physical_size(window, app->min_inner_size.width, app->min_inner_size.height);
            SIZE outer = outer_size(window, least);
            info->ptMinTrackSize = {outer.cx, outer.cy};
            return 0;
        }
        case WM_SIZE: {
            RECT bounds{};
            GetClientRect(window, &bounds);
            if (app->view) app->view->set_bounds(bounds);
            if (app->window && app->window_record)
                on_window_resized(*app->window_record, win32_window_now(*app));
            follow_keep_awake(*app);
            return 0;
        }
        case WM_INPUT:
            if (GET_RAWINPUT_CODE_WPARAM(wparam) == RIM_INPUT &&
                gamepad_input_is_new_play(app->gamepads, reinterpret_cast<HRAWINPUT>(lparam)))
                on_gamepad_play(*app);
            return DefWindowProcW(window, message, wparam, lparam);  // the system frees the input
        case WM_INPUT_DEVICE_CHANGE:
            if (wparam == GIDC_REMOVAL) forget_gamepad(app->gamepads, reinterpret_cast<HANDLE>(lparam));
            return 0;
        case WM_TIMER:
            if (wparam == kGamepadUseTimer) {
                KillTimer(window, kGamepadUseTimer);
                arm_gamepad_timer(*app);
                return 0;
            }
            if (wparam != kEscapeHoldTimer) return DefWindowProcW(window, message, wparam, lparam);
            KillTimer(window, kEscapeHoldTimer);
            app->escape_down = false;
            if (app->view && app->page_fullscreen) app->view->run_script(kLeavePageFullscreenScript);
            return 0;
        case WM_MOVE:
            if (app->window && app->window_record)
                on_window_moved(*app->window_record, win32_window_now(*app));
            return 0;
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SETFOCUS:
            if (app->view) app->view->focus();
            return 0;
        case WM_ERASEBKGND: {
            RECT r{};
            GetClientRect(window, &r);
            FillRect(reinterpret_cast<HDC>(wparam), &r, app->background_brush);
            return 1;
        }
        case WM_CLOSE:
            if (app->window_record)
                refresh_window_state(*app->window_record, win32_window_now(*app), kStateAll);
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            app->view.reset();
            app->window = nullptr;
            follow_keep_awake(*app);
            PostQuitMessage(0);
            return 0;
        default: return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

Size physical_size(HWND window, double width, double height) {
    double scale = window_dpi(window) / double(USER_DEFAULT_SCREEN_DPI);
    // Negative sizes become 0 and halves round away from zero: at 144 DPI the scale is 1.5, so 333
    // gives 499.5 and then 500.
    auto px = [scale](double v) { return static_cast<std::uint32_t>(std::lround(std::max(0.0, v) * scale)); };
    return {px(width), px(height)};
}

bool set_fullscreen(App& app, bool on) {
    HWND w = app.window;
    if (!w || on == app.fullscreen) return w != nullptr;
    if (on) {
        app.windowed_style = GetWindowLongPtrW(w, GWL_STYLE);
        app.windowed_placement.length = sizeof(WINDOWPLACEMENT);
        GetWindowPlacement(w, &app.windowed_placement);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (!GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor)) return false;
        app.fullscreen = true;
        SetWindowLongPtrW(w, GWL_STYLE, app.windowed_style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
        const RECT& r = monitor.rcMonitor;
        SetWindowPos(w, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else {
        app.fullscreen = false;
        SetWindowLongPtrW(w, GWL_STYLE, app.windowed_style);
        SetWindowPlacement(w, &app.windowed_placement);
        SetWindowPos(w, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    if (app.window_record) on_window_state_changed(*app.window_record, win32_window_now(app));
    follow_keep_awake(app);
    return true;
}

void run_on_ui_thread(App& app, std::function<void()> work) {
    HWND w = app.window;
    if (!w) return;
    if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) {
        work();
        return;
    }
    // The message can carry only a pointer, so the work moves to the heap. A successful post
    // passes ownership to the window procedure; a failed one leaves it here to delete.
    auto* posted = new std::function<void()>(std::move(work));
    if (!PostMessageW(w, kRunMessage, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

Status create_main_window(App& app) {
    const AppConfig& config = app.config.settings;
    const WindowConfig& wc = config.window;
    app.background = parse_background_color(wc.background);
    app.background_brush = CreateSolidBrush(RGB(app.background.r, app.background.g, app.background.b));
    app.min_inner_size = {static_cast<std::uint32_t>(std::max(0.0, wc.minWidth)),
                          static_cast<std::uint32_t>(std::max(0.0, wc.minHeight))};

    WNDCLASSEXW wc_class{};
    wc_class.cbSize = sizeof wc_class;
    wc_class.lpfnWndProc = window_procedure;
    wc_class.hInstance = GetModuleHandleW(nullptr);
    wc_class.hIcon = LoadIconW(wc_class.hInstance, MAKEINTRESOURCEW(32512));
    wc_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc_class.hbrBackground = app.background_brush;
    wc_class.lpszClassName = kMainWindowClass;
    if (!RegisterClassExW(&wc_class)) return Error{windows_error_text(GetLastError())};

    std::wstring title = wide_text(config.productName).value_or(L"Duvarel");
    HWND w = CreateWindowExW(0, kMainWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                             wc_class.hInstance, &app);
    if (!w) return Error{windows_error_text(GetLastError())};

    // The configured size on the monitor the window is on, centred in its work area.
    Size inner = physical_size(w, wc.width, wc.height);
    SIZE outer = outer_size(w, inner);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    SetWindowPos(w, nullptr, work.left + (work.right - work.left - outer.cx) / 2,
                 work.top + (work.bottom - work.top - outer.cy) / 2, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    app.window = w;
    app.gamepads.idle_ms =
        test_bound_ms("DUVAREL_TEST_GAMEPAD_IDLE_MS", std::int64_t{kGamepadIdleSeconds} * 1000);
    listen_to_gamepads(w);  // without them the display follows full screen alone
    auto it = app.window_states.find(kMainWindowLabel);
    bool saved = it != app.window_states.end() && it->second != SavedWindowState{};
    if (!saved) {
        ShowWindow(w, wc.startMaximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        if (wc.startFullscreen) set_fullscreen(app, true);
    }
    window_state_window_created(app);
    if (!IsWindowVisible(w)) ShowWindow(w, SW_SHOWNORMAL);
    UpdateWindow(w);

    bool player_asks = switch_is_on(std::getenv(kSafeDrawingSwitch));
    if (!player_asks) app.graphics_driver = windows_graphics_driver();
    std::optional<DrawingMemory> memory;
    if (std::string path = drawing_state_path(app); !path.empty()) {
        if (auto text = read_small_file(path, 4096)) memory = parse_drawing_memory(*text);
    }
    app.drawing.path = choose_drawing_path(player_asks, app.graphics_driver, memory);
    std::wstring arguments = kBrowserArguments;
    if (app.drawing.path == DrawingPath::safe) arguments += L" --disable-gpu";
    WebViewOptions options{app.background, {}, arguments};
    std::filesystem::path data = user_cache_folder();
    if (!data.empty())
        options.user_data_folder = (data / utf8_path(app.config.platform->identifier)).wstring();
    App* a = &app;
    create_web_view(w, options, view_events(app), [a](Result<std::unique_ptr<WebView>> view) {
        if (!view || !a->window) {
            if (!view) std::fprintf(stderr, "Duvarel: %s\n", view.error().c_str());
            return;  // the window stays, on its background colour
        }
        a->view = std::move(*view);
        RECT bounds{};
        GetClientRect(a->window, &bounds);
        a->view->set_bounds(bounds);
        a->view->navigate(std::string(kStartPageUrl));
        if (GetFocus() == a->window || GetForegroundWindow() == a->window) a->view->focus();
    });
    return ok_status();
}

}  // namespace duvarel
