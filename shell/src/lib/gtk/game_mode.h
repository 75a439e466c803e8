#pragma once
// Steam's game mode on GTK: the game's text fields raise the session's on-screen keyboard.
#include <webkit2/webkit2.h>

namespace duvarel {

// For the game's view: watches the player's input in it and the focus in its pages. Kept with the view.
void attach_on_screen_keyboard(WebKitWebView* view);

}  // namespace duvarel
