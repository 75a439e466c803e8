#pragma once
// What the game page gets from the engine beyond its defaults (gtk/web_platform.cpp), the support
// line said at start, and the screen kept awake while the game fills it.
#include <webkit2/webkit2.h>

#include <cstdint>

#include "config/app_config.h"
#include "lib/gtk/app.h"

namespace duvarel {

// Turns on the engine features games use (core/web_platform.h) in the game's view.
void enable_game_features(WebKitWebView* view);

// navigator.storage.estimate() tells the page the bound the client keeps (`bytes`; 0 leaves the
// engine's answer): the engine reports a multiple of it on large volumes (16 GiB for a bound of
// 1 GiB), and a game that trusts it would cache past what it may keep.
void tell_storage_bound(WebKitUserContentManager* content, std::uint64_t bytes);

// One line on standard error: the engine's version and what the game gets.
void say_capabilities(WebKitWebView* view, const AppConfig& config);

// While the window fills the screen (or a gamepad was used lately) and can be seen, the desktop
// is asked not to blank the screen or go idle; the request ends with the window. Kept with it.
void attach_keep_awake(App& app);

// The game's view stops drawing while the window is entirely covered, as when it is minimized.
void attach_covered_pause(App& app);

// Whether the window can be seen now (mapped, not minimized): the page's wake lock follows it.
bool window_seen(GtkWindow* window);

}  // namespace duvarel
