#pragma once
// The game view's page process: its end, or its silence past a bound.
#include <webkit2/webkit2.h>

#include "lib/core/page_process_watch.h"
#include "lib/gtk/timers.h"

namespace duvarel {

struct PageProcess {
    WebKitWebView* view = nullptr;
    PageProcessWatch watch;
    Timer hang_timer;  // how long the page's process may go on not answering
    unsigned hang_bound_ms = kHungPageSeconds * 1000;
    unsigned probe_ms = kPageProbeSeconds * 1000;  // the window's question to the page's process
    Timer probe_timer;                             // every probe period, for as long as the view is there
};

// The watch of the game view's page process, kept with the view. The window asks the process a
// question every probe period, so that one that stops answering is noticed without the player's
// input; while the page's own dialog is open, the process waits for the player and is not taken
// for hung.
PageProcess& attach_page_process_watch(WebKitWebView* view);

}  // namespace duvarel
