#pragma once
#include "lib/gtk/app.h"

namespace duvarel {

// Starts the background update check; returns at once.
void start_update_check(App& app);

// Ends the client and starts it again with the same arguments; does not return.
[[noreturn]] void restart_client(App& app);

// After the event loop ended: relaunches when a restart asked for it.
void relaunch_if_requested(App& app);

// The clean-up the shell does before it ends: the window goes away at once.
void exit_cleanup(App& app);

}  // namespace duvarel
