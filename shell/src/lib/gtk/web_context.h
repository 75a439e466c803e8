#pragma once
// The engine's context shared by the window's two views: the player's profile, the client's own
// schemes, the navigation guard in every page process, the page language.
#include "lib/gtk/app.h"

namespace duvarel {

WebKitWebContext* create_web_context(App& app);

}  // namespace duvarel
