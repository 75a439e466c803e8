#pragma once
// The page's memory bound, kept by the client: the page processes' resident memory is read as
// often as the core asks, and a process past the bound is ended (then recovered as after a crash).
#include <webkit2/webkit2.h>

namespace duvarel {

void attach_page_memory_watch(WebKitWebView* view);

}  // namespace duvarel
