#pragma once
#include <string>

#include "lib/gtk/app.h"

namespace duvarel {

// Restores a window being created (before it is shown) and follows its moves, resizes and
// close request from then on.
void window_state_window_created(App& app, GtkWindow* window, const std::string& label);

}  // namespace duvarel
