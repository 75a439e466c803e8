#pragma once
// The game view's failed loads, and its loads that get no answer or an empty one.
#include <webkit2/webkit2.h>

#include "lib/core/load_watch.h"
#include "lib/gtk/containment.h"
#include "lib/gtk/start_page.h"
#include "lib/gtk/timers.h"

namespace duvarel {

struct GameLoads {
    WebKitWebView* view = nullptr;
    ClientPages* client_pages = nullptr;  // where the window is sent when a load fails
    StartPage* start_page = nullptr;      // told of the loads that show a game page
    LoadWatch watch;
    Timer answer_timer;  // the running top-level load's wait for an answer
    unsigned answer_bound_ms = kLoadAnswerTimeoutSeconds * 1000;
};

// The load watch of the game's view (its handlers after the navigation filter's), kept with the
// view: its loads feed the watch, then, when they show a game page, the start page's hand-over.
GameLoads& attach_load_watch(WebKitWebView* view, ClientPages& pages, StartPage& start);

}  // namespace duvarel
