#pragma once
// Full screen: the window's Alt+Enter and F11, the page's own full screen and the notice said over
// it, and closing the window while the page is in full screen.
#include <webkit2/webkit2.h>

#include "lib/gtk/timers.h"

namespace duvarel {

struct Fullscreen {
    GtkWindow* window = nullptr;
    GtkWidget* notice = nullptr;  // said over the page when it takes the screen
    Timer notice_timer;
    bool page_fullscreen = false;  // the page's own full screen
    WebKitWebView* view = nullptr;
    Timer escape_hold;  // Esc held down in the page's full screen: leaves it when it fires
    bool escape_down = false;
};

// For the window and the game's view, which lies in an overlay the notice joins. Kept with the window.
void attach_fullscreen(GtkWindow* window, WebKitWebView* view);

}  // namespace duvarel
