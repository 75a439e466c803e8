#pragma once
#include "lib/gtk/app.h"

namespace duvarel {

// Serves the start page's files under the program's own scheme, with their security policy.
void register_local_scheme(WebKitWebContext* context, App& app);

}  // namespace duvarel
