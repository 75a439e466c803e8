#pragma once
// The client's own update flow: check in the background, ask the player, install on consent,
// report a failed install once.
#include <functional>
#include <optional>
#include <string>

#include "lib/core/result.h"
#include "lib/updater/check.h"

namespace duvarel {

enum class DialogKind { Info, Warning, Error };

struct DialogRequest {
    std::string message;
    std::string title;
    DialogKind kind = DialogKind::Info;
    // Both set: a confirming and a cancelling button; both empty: the single OK button.
    std::string confirm_label;
    std::string cancel_label;
};

inline constexpr const char* kUpdateTitle = "Atualizacao do Duvarel";

DialogRequest update_prompt(const std::string& version);
DialogRequest update_failure_notice(const std::string& error);

// What the flow uses of the shell.
struct UpdateFlowShell {
    std::function<void(std::function<void()>)> spawn;  // the task runtime
    // Hands a dialog to the UI thread; false when it could not (the handler then never runs).
    std::function<bool(DialogRequest, std::function<void(bool confirmed)>)> show_dialog;
    std::function<Result<Updater>()> create_updater;
    ManifestFetch fetch;
    std::function<Status(const UpdateRecord&)> download_and_install;
    std::function<void()> restart;
};

void start_update_check(const UpdateFlowShell& shell);
void update_check_task(const UpdateFlowShell& shell);
void install_update_task(const UpdateFlowShell& shell, const UpdateRecord& record);

}  // namespace duvarel
