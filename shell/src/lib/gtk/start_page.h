#pragma once
// The start page in its own view in front of the game's, until it gives way.
#include <webkit2/webkit2.h>

#include "lib/core/start_page_handover.h"
#include "lib/gtk/timers.h"

namespace duvarel {

struct StartPage {
    WebKitWebView* game = nullptr;  // the game's view, behind it
    WebKitWebView* view = nullptr;  // the start page's own, until it gives way
    StartPageHandover handover;
    Timer longest_stay_timer;
    Timer committed_timer;
    Timer returned_check;  // once the start page's signal that asked for it has returned
    GdkRGBA background{};  // the window's colour, behind the start page and its notices
    // How the game's view draws once the start page has given way: the engine's own way.
    WebKitHardwareAccelerationPolicy engine_drawing = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
};

// The start page's view on the game view's context, its signals connected; it loads nothing yet.
// Kept with the game's view.
StartPage& create_start_page(WebKitWebView* game, const GdkRGBA& background);

// The game's view committed a page: it shows now, drawn as the start page allows, on the
// window's colour when the page is one of the local origin.
void game_view_committed(StartPage& start);

// Feeds an event of either view to the hand-over and carries out what it calls for.
void handover_event(StartPage& start, HandoverEvent event);

}  // namespace duvarel
