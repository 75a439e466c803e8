#pragma once
// How the engine draws the game: the path chosen before it starts, and the watch that falls back to
// the safest path when the fast one fails while the game loads.
#include <webkit2/webkit2.h>

#include "lib/gtk/app.h"

namespace duvarel {

// Before the engine starts: tries the graphics driver and chooses the drawing path (app.drawing);
// also switches off the engine's DMA-BUF renderer where that renderer leaves the window blank, or
// when the player asks for it.
void choose_renderer(App& app);

// Watches the game's view: a page process that keeps ending before it shows a page, or frames that
// never reach the window, start the client again on the safe path (the driver is remembered); where
// the safe path fails too, the player is told and the client ends with status 1. Connected before
// the view's other handlers: a process end it stops is not recovered.
void attach_drawing_watch(App& app, WebKitWebView* view);

}  // namespace duvarel
