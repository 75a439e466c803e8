#pragma once
// The game's view stays on the game: its navigation handlers, and no browser menu in either view.
#include <webkit2/webkit2.h>

#include <optional>

#include "lib/core/navigation.h"
#include "lib/gtk/outside_links.h"

namespace duvarel {

// The address a navigation action, or an answer, is for; nothing for one that does not parse.
std::optional<ParsedUrl> action_address(WebKitNavigationAction* action);
std::optional<ParsedUrl> response_address(WebKitResponsePolicyDecision* response);

// Whether the window may show the address; one it may not show is handed to the default browser.
bool allow_or_hand_over(OutsideLinks& links, const ParsedUrl& url);
// No page ever gets a second window: its address goes to the default browser.
void on_new_window(OutsideLinks& links, const ParsedUrl& url);

// The game view's navigation filter and new-window handler ("decide-policy", "create") and its
// "context-menu", first of its handlers.
void attach_navigation(WebKitWebView* view);

// Any view's "context-menu": no browser menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);

}  // namespace duvarel
