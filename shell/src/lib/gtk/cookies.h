#pragma once
// What the page keeps in cookies, bound as browsers bound it (core/containment.h), and told to the
// load watch, which offers the way out when the game keeps failing while it keeps cookies.
#include <webkit2/webkit2.h>

#include "lib/gtk/load_failures.h"

namespace duvarel {

// Watches the cookies of the view's context from now on: at once (what earlier runs kept) and after
// every change, the cookies past the bound are deleted.
void attach_cookie_bound(WebKitWebView* view, GameLoads& loads);

}  // namespace duvarel
