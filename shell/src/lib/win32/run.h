#pragma once

namespace duvarel {

// The client: returns once its window has been closed, with the process's exit status.
int run();

}  // namespace duvarel
