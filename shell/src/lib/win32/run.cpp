// The Windows client's process: facilities, the embedded context, the window, the message loop.
#include "lib/win32/run.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/core/assets.h"
#include "lib/core/web_platform.h"
#include "lib/core/windows_text.h"
#include "lib/win32/facility.h"
#include "lib/win32/window.h"

namespace duvarel {
namespace {

// What the player reads when the web view's engine is not installed; then the client ends.
constexpr const wchar_t* kEngineMissingTitle = L"Duvarel";
constexpr const wchar_t* kEngineMissingText =
    L"O Duvarel precisa do Microsoft Edge WebView2 Runtime, que nao esta instalado neste computador.\n\n"
    L"Instale o WebView2 Runtime e abra o Duvarel de novo.";

// One line on standard error (when the process has one), then the process ends: no clean-up.
[[noreturn]] void fail_startup(const char* prefix, const std::string& description) {
    std::fprintf(stderr, "%s: %s\n", prefix, description.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Builds the embedded context on a thread with an 8 MiB stack and waits for it, so its work has
// the same room whatever stack the program's header gives the main thread.
EmbeddedContext build_context_on_big_stack() {
    struct Job {
        EmbeddedContext result;
    } job;
    HANDLE thread = CreateThread(
        nullptr, 8u * 1024u * 1024u,
        [](void* p) -> DWORD {
            static_cast<Job*>(p)->result = build_embedded_context();
            return 0;
        },
        &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) fail_startup("unable to create thread with 8MiB stack", windows_error_text(GetLastError()));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return std::move(job.result);
}

std::wstring executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

// One client per user session, as on Linux: a second start brings the running window to the
// front and ends. A start that finds the name held but no window (the client it replaces is
// ending, after an update) waits for it to end.
bool another_client_runs(const std::string& identifier, HANDLE& mutex) {
    std::wstring name = L"Local\\" + wide_text(identifier).value_or(L"duvarel");
    mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (HWND running = FindWindowW(kMainWindowClass, nullptr)) {
        if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
        SetForegroundWindow(running);
        return true;
    }
    WaitForSingleObject(mutex, 10000);  // owned once that client has ended (or abandoned it)
    return false;
}

// One line for support on standard error (a file, when the player's start redirects it): the
// engine, its version, and what the game gets.
void say_capabilities(const App& app) {
    Capabilities c = web_view_capabilities();
    c.gpu_off = app.drawing.path == DrawingPath::safe;
    std::fprintf(stderr, "%s\n", capability_line(c).c_str());
    std::fflush(stderr);
}

}  // namespace

int run() {
    // Facilities, set up in this order before the setup hook. Opening links and showing dialogs
    // need no set-up of their own.
    const std::vector<Facility> facilities = {window_state_facility(), updater_facility()};
    static App app;
    app.config.platform = &platform_config();
    app.context = build_context_on_big_stack();
    app.executable = executable_path();

    HANDLE instance = nullptr;
    if (another_client_runs(app.config.platform->identifier, instance)) return 0;

    if (std::optional<std::string> missing = web_view_engine_missing()) {
        std::fprintf(stderr, "erro ao iniciar o cliente Duvarel: %s\n", missing->c_str());
        std::fflush(stderr);
        MessageBoxW(nullptr, kEngineMissingText, kEngineMissingTitle,
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        std::_Exit(1);
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        fail_startup("erro ao iniciar o cliente Duvarel", "COM cannot start");
    }
    Status set_up = init_facilities(facilities, app);
    if (!set_up) fail_startup("erro ao iniciar o cliente Duvarel", set_up.error());
    Status status = setup_hook(app);
    if (!status) fail_startup("erro ao preparar o cliente Duvarel", status.error());
    say_capabilities(app);  // once the client has started: a failed start says one line

    app.loop_running = true;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    app.loop_running = false;
    exit_facilities(facilities, app);
    if (instance) ReleaseMutex(instance);
    relaunch_if_requested(app);
    return 0;
}

}  // namespace duvarel
