#pragma once
// The desktop's text scaling as the game view's zoom, at start and whenever the desktop changes it.
#include <webkit2/webkit2.h>

namespace duvarel {

// For the game's view; what it watches ends with the view.
void attach_text_scale(WebKitWebView* view);

}  // namespace duvarel
