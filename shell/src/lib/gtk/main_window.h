#pragma once
#include "lib/core/result.h"
#include "lib/gtk/app.h"

namespace duvarel {

// Runs once on the UI thread when the event loop starts: the window, its web view and handlers,
// and the update check when updating is allowed.
Status setup_hook(App& app);

Result<GtkWindow*> create_main_window(App& app);
void configure_webview(App& app);

// Hands a web address to the desktop's default handler; anything else is ignored.
void open_externally(const std::string& address);

}  // namespace duvarel
