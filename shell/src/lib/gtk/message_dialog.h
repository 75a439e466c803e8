#pragma once
#include <functional>

#include "lib/gtk/app.h"
#include "lib/updater/host.h"

namespace duvarel {

// Shows a native, non-modal message dialog without a parent. Returns at once: the dialog is
// created on the UI thread and `on_answer` runs once, later, on a thread of its own. False when
// the UI thread's event loop is not running; `on_answer` then never runs.
bool show_message_dialog(const App& app, DialogRequest request,
                         std::function<void(bool confirmed)> on_answer);

}  // namespace duvarel
