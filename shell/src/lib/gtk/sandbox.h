#pragma once
// The page's processes in the engine's bubblewrap sandbox, where bubblewrap can run here.
#include <webkit2/webkit2.h>

#include <string>

namespace duvarel {

// Whether bubblewrap can run here: a try of it, started early so the answer is ready by the time
// the engine is set up.
struct SandboxCheck {
    GPid pid = 0;  // the try under way; 0 once answered, or when it could not start
};

SandboxCheck start_sandbox_check();

// Runs the page's processes under the engine's bubblewrap sandbox, with the navigation guard's
// folder readable inside it; where bubblewrap cannot run here, one line on standard error and no
// sandbox (the engine would end the client otherwise). Before any page loads.
void enable_web_sandbox(WebKitWebContext* context, const std::string& web_process_folder,
                        SandboxCheck& check);

}  // namespace duvarel
