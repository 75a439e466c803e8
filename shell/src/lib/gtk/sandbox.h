#pragma once
// The page's processes in the engine's bubblewrap sandbox, where bubblewrap can run here.
#include <webkit2/webkit2.h>

#include <string>

namespace duvarel {

// Starts finding out whether bubblewrap can run here, early, so the answer is ready by the time the
// engine is set up.
void start_sandbox_check();

// Runs the page's processes under the engine's bubblewrap sandbox, with the navigation guard's
// folder readable inside it; where bubblewrap cannot run here, one line on standard error and no
// sandbox (the engine would end the client otherwise). Before any page loads.
void enable_web_sandbox(WebKitWebContext* context, const std::string& web_process_folder);

}  // namespace duvarel
