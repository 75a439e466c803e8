#pragma once
// The web context's hand-overs of addresses to the default browser, bounded, and the player's
// input they are measured against. The rules are the core's (lib/core/containment.h).
#include <string>

#include "lib/gtk/outside_links.h"

namespace duvarel {

// Notes the player's key and button presses in the window (after the window's own handlers).
void attach_player_input(OutsideLinks& links, GtkWindow* window, WebKitWebView* view);

// Whether the player pressed a key or a button in the window within the last moment.
bool player_acted_recently(const OutsideLinks& links);

// Whether an address may go to the default browser now, by the core's rule (the player's presses in
// the window noted above). Reports a burst of dropped ones once.
bool hand_over_allowed(OutsideLinks& links, const ParsedUrl& url);

}  // namespace duvarel
