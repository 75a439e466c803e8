#pragma once

namespace duvarel {

// The process entry: builds the shell, runs the event loop until the window is gone and returns
// the exit status. Startup failures end the process with a message on standard error.
int run();

}  // namespace duvarel
