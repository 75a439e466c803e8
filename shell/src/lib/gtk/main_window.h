#pragma once
// The window and its two views: the game's, and the start page's in front of it at start.
#include "lib/core/result.h"
#include "lib/gtk/app.h"

namespace duvarel {

// Runs once on the UI thread when the event loop starts: the window, its web view and handlers,
// and the update check when updating is allowed.
Status setup_hook(App& app);

Result<GtkWindow*> create_main_window(App& app);
// Every handler of the game's view, and the window's full-screen keys.
void attach_game_view_handlers(App& app);

}  // namespace duvarel
