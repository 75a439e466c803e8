#pragma once
// The game's view stays on the game: its navigation handlers, and no browser menu in either view.
#include <webkit2/webkit2.h>

#include <optional>

#include "lib/core/navigation.h"

namespace duvarel {

// The address a navigation action asks for; nothing for one that does not parse.
std::optional<ParsedUrl> action_address(WebKitNavigationAction* action);

// Whether the window may show the address; the others go to the default browser.
bool on_navigation(const ParsedUrl& url);
// No page ever gets a second window: its address goes to the default browser.
void on_new_window(const ParsedUrl& url);

// The game view's "decide-policy" and "create" signals.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer);

// Any view's "context-menu": no browser menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);

}  // namespace duvarel
