// Tests only: a web view without an engine. It is a child window filling the client area; the
// engine's events come as lines on the standard input, and what the shell asks of the view is
// written as lines on the standard output:
//   in:  navigate URI     a top-level navigation starts (the page's or a redirect)
//        new-window URI   the page asks for a new window
//        user-navigate URI, user-new-window URI   the same, started by the player's gesture
//        fail STATUS      the running navigation fails with that web error status
//        process-failed   the page's process ends
//        close            the player closes the window
//        page-fullscreen on|off   the page enters or leaves its own full screen
//        minimize, restore        the player minimizes the window (the taskbar, Win+Down) or brings it back
//   out: ready, shown URI, cancelled URI, local STATUS TYPE [csp], navigate URI, script TEXT
// The lines go to the file named by DUVAREL_STAND_IN_LOG too, when that is set (a client started
// by an installer has no output to read). Keys the child window receives are the engine's
// accelerator keys (kind 0 key down, 1 key up, 2 system key down).
#include <cstdio>
#include <sstream>
#include <thread>

#include "lib/core/navigation.h"
#include "lib/core/system.h"
#include "lib/core/windows_text.h"
#include "lib/win32/web_view.h"

namespace duvarel {
namespace {

constexpr UINT kLineMessage = WM_APP + 7;
constexpr UINT kReadyMessage = WM_APP + 8;
constexpr const wchar_t* kStandInClass = L"DuvarelStandInView";

void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
    static const std::optional<std::string> log = environment_variable("DUVAREL_STAND_IN_LOG");
    if (!log) return;
    std::optional<std::wstring> path = wide_text(*log);
    if (!path) return;
    HANDLE file = CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text = std::to_string(GetCurrentProcessId()) + " " + line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

class StandInView final : public WebView {
public:
    StandInView(HWND parent, WebViewEvents events) : events_(std::move(events)) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kStandInClass;
        RegisterClassExW(&wc);
        child_ = CreateWindowExW(0, kStandInClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, parent, nullptr,
                                 wc.hInstance, this);
        std::thread([child = child_] {
            char buffer[4096];
            while (std::fgets(buffer, sizeof buffer, stdin)) {
                std::string line(buffer);
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                auto* posted = new std::string(std::move(line));
                if (!PostMessageW(child, kLineMessage, 0, reinterpret_cast<LPARAM>(posted))) {
                    delete posted;
                    return;
                }
            }
        }).detach();
    }
    ~StandInView() override {
        if (child_) DestroyWindow(child_);
    }
    StandInView(const StandInView&) = delete;
    StandInView& operator=(const StandInView&) = delete;

    void navigate(const std::string& uri) override {
        say("navigate " + uri);
        start(uri);
    }
    void set_bounds(const RECT& r) override {
        MoveWindow(child_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    void focus() override { SetFocus(child_); }
    void run_script(const std::string& script) override { say("script " + script); }
    HWND child() const { return child_; }

private:
    // A navigation through the filter; an allowed one is shown (the client's own pages answered
    // by the shell) and completes. The engine counts the client's own navigations as the
    // player's.
    void start(const std::string& uri, bool user_initiated = true) {
        if (!events_.navigation_starting(uri, user_initiated)) {
            say("cancelled " + uri);
            return;
        }
        std::optional<ParsedUrl> url = parse_url(uri);
        if (url && is_client_scheme_address(*url)) {
            LocalResponse answer = events_.local_request(uri);
            say("local " + std::to_string(answer.status) + " " + answer.content_type +
                (answer.content_security_policy ? " csp" : ""));
        }
        say("shown " + uri);
        events_.navigation_completed(true, 0);
    }

    void command(const std::string& line) {
        std::istringstream in(line);
        std::string verb, argument;
        in >> verb;
        std::getline(in >> std::ws, argument);
        bool user = verb.compare(0, 5, "user-") == 0;
        if (user) verb.erase(0, 5);
        if (verb == "navigate") {
            start(argument, user);
        } else if (verb == "new-window") {
            events_.new_window_requested(argument, user);
            say("no-window " + argument);
        } else if (verb == "fail") {
            events_.navigation_completed(false, std::atoi(argument.c_str()));
        } else if (verb == "process-failed") {
            events_.process_failed();
        } else if (verb == "gpu-process-failed") {
            events_.gpu_process_failed();
        } else if (verb == "page-fullscreen") {
            events_.page_fullscreen_changed(argument == "on");
        } else if (verb == "minimize" || verb == "restore") {
            ShowWindow(GetParent(child_), verb == "minimize" ? SW_MINIMIZE : SW_RESTORE);
        } else if (verb == "close") {
            PostMessageW(GetParent(child_), WM_CLOSE, 0, 0);
        }
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtrW(
                window, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        }
        auto* self = reinterpret_cast<StandInView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!self) return DefWindowProcW(window, message, wparam, lparam);
        switch (message) {
            case kReadyMessage: {
                std::unique_ptr<WebViewReady> ready(reinterpret_cast<WebViewReady*>(lparam));
                (*ready)(std::unique_ptr<WebView>(self));
                say("ready");
                return 0;
            }
            case kLineMessage: {
                std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
                self->command(*line);
                return 0;
            }
            case WM_KEYDOWN:
            case WM_KEYUP:
            case WM_SYSKEYDOWN: {
                int kind = message == WM_SYSKEYDOWN ? 2 : message == WM_KEYUP ? 1 : 0;
                if (self->events_.accelerator_key(kind, static_cast<unsigned>(wparam))) return 0;
                break;
            }
            case WM_LBUTTONDOWN: SetFocus(window); return 0;
            default: break;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    WebViewEvents events_;
    HWND child_ = nullptr;
};

}  // namespace

std::optional<std::string> web_view_engine_missing() {
    return std::nullopt;
}

// No engine, and so nothing of a page's features: the line says so by the stand-in's own name.
Capabilities web_view_capabilities() {
    return {.engine = "stand-in view (tests, no engine)", .engine_own = "stand-in view"};
}

void create_web_view(HWND window, const WebViewOptions& options, WebViewEvents events, WebViewReady ready) {
    say("browser-arguments " + utf8_text(options.browser_arguments));
    // Ready later, from the loop, as the engine is; the view is handed over then.
    auto* view = new StandInView(window, std::move(events));
    auto* done = new WebViewReady(std::move(ready));
    if (!PostMessageW(view->child(), kReadyMessage, 0, reinterpret_cast<LPARAM>(done))) {
        (*done)(Error{"the stand-in view cannot start"});
        delete done;
        delete view;
    }
}

}  // namespace duvarel
