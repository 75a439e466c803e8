#pragma once
// What the page may ask for: the permissions of the core's table (lib/core/containment.h).
#include <webkit2/webkit2.h>

namespace duvarel {

// For the window's view: its permission requests and the page's queries of a permission's state.
void attach_permissions(WebKitWebView* view);

}  // namespace duvarel
