// The link-opening and message-dialog facilities on Win32, and the setup hook.
#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "lib/core/containment.h"
#include "lib/core/navigation.h"
#include "lib/core/task_runtime.h"
#include "lib/core/windows_text.h"
#include "lib/updater/settings.h"
#include "lib/updater/update_switch.h"
#include "lib/win32/facility.h"
#include "lib/win32/window.h"

namespace duvarel {
namespace {

constexpr int kConfirmButton = 100;
constexpr int kCancelButton = 101;

PCWSTR dialog_icon(DialogKind kind) {
    switch (kind) {
        case DialogKind::Warning: return TD_WARNING_ICON;
        case DialogKind::Error: return TD_ERROR_ICON;
        default: return TD_INFORMATION_ICON;
    }
}

// Runs the dialog's own modal loop on this thread; true only for the confirming button.
bool run_task_dialog(const DialogRequest& request) {
    std::wstring title = wide_text(request.title).value_or(L"");
    std::wstring message = wide_text(request.message).value_or(L"");
    std::wstring confirm = wide_text(request.confirm_label).value_or(L"");
    std::wstring cancel = wide_text(request.cancel_label).value_or(L"");
    bool custom = !request.confirm_label.empty();
    TASKDIALOG_BUTTON buttons[] = {{kConfirmButton, confirm.c_str()}, {kCancelButton, cancel.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;  // not modal to the main window
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = dialog_icon(request.kind);
    config.pszContent = message.c_str();
    if (custom) {
        config.pButtons = buttons;
        config.cButtons = 2;
        config.nDefaultButton = kConfirmButton;
    } else {
        config.dwCommonButtons = TDCBF_OK_BUTTON;
    }
    int chosen = 0;
    if (FAILED(TaskDialogIndirect(&config, &chosen, nullptr, nullptr))) return false;
    return custom && chosen == kConfirmButton;
}

Status set_up_updater(App& app) {
    return check_updater_settings(updater_settings(*app.config.platform));
}

}  // namespace

void open_externally(App& app, const std::string& url, bool user_initiated) {
    std::optional<ParsedUrl> parsed = parse_url(url);
    if (!parsed) return;
    // The engine knows which requests the player's gesture started (the window never sees the
    // view's input).
    HandOverAnswer answer = hand_over_answer(app.hand_overs, *parsed, app.config.settings.allowedHosts,
                                             static_cast<std::int64_t>(GetTickCount64()), user_initiated);
    if (answer.report_burst) report_hand_over_burst();
    if (!answer.open) return;
    std::optional<std::wstring> file = wide_text(parsed->serialized);
    if (!file) return;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = nullptr;  // the address's default action
    info.lpFile = file->c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);  // a link no program takes is dropped
}

bool show_message_dialog(const App& app, DialogRequest request, std::function<void(bool)> on_answer) {
    if (!app.loop_running) return false;
    try {
        std::thread([request = std::move(request), answer = std::move(on_answer)] {
            bool confirmed = run_task_dialog(request);
            run_guarded("a dialog's answer", [&] {
                if (answer) answer(confirmed);
            });
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

Facility updater_facility() {
    return {set_up_updater, nullptr};
}

Status setup_hook(App& app) {
    app.config.settings = load_app_config();
    const AppConfig& config = app.config.settings;
    Status window = create_main_window(app);
    if (!window) return window;
    if (update_check_allowed(config.updater.enabled)) start_update_check(app);
    return ok_status();
}

}  // namespace duvarel
