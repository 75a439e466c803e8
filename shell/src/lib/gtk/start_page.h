#pragma once
// The start page in its own view in front of the game's, until it gives way.
#include "lib/core/start_page_handover.h"
#include "lib/gtk/app.h"

namespace duvarel {

// The start page's view on the shared context, its signals connected; it loads nothing yet.
WebKitWebView* create_start_view(App& app, WebKitWebContext* context, const GdkRGBA& background);

// Feeds an event of either view to the hand-over and carries out what it calls for.
void handover_event(App& app, HandoverEvent event);

// The game's view draws the engine's own way once the start page has given way, and not before.
void apply_drawing_policy(App& app);

}  // namespace duvarel
