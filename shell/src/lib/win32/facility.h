#pragma once
// The shell's facilities (lib/core/facility.h) over its application handle, and what the
// handlers and the setup hook share.
#include <string>

#include "lib/core/facility.h"
#include "lib/updater/host.h"
#include "lib/win32/app.h"

namespace duvarel {

using Facility = ShellFacility<App>;

Facility window_state_facility();
Facility updater_facility();

// %APPDATA%\<identifier>, UTF-8; empty when the system names no such folder.
std::string roaming_folder(const App& app);

// Hands a web address to the system's default handler (ShellExecuteExW), within the hand-over
// rules: once within a few seconds, at a small rate unless the player's gesture started the
// request (`user_initiated`), and to the player's own machine or network only then.
void open_externally(App& app, const std::string& url, bool user_initiated);

// TaskDialogIndirect on a thread of its own; the answer runs on that thread. False when the
// message loop does not run or no thread could be started.
bool show_message_dialog(const App& app, DialogRequest request, std::function<void(bool)> on_answer);

// The setup hook: the window, then the update check.
Status setup_hook(App& app);

// Starts the client again once the loop has ended, when an update asked for it.
void relaunch_if_requested(App& app);

// The update check, when the switch allows it.
void start_update_check(App& app);

}  // namespace duvarel
