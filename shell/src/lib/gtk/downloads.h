#pragma once
// Nothing a page asks to download reaches the disk: every download is cancelled before a
// destination is chosen; one that follows the player's own click opens in the default browser.
#include <webkit2/webkit2.h>

namespace duvarel {

// For the downloads of the window's web context.
void attach_download_refusal(WebKitWebContext* context);

}  // namespace duvarel
