#pragma once
// The network guard: a GIO module loaded into the engine's network process, which stops every
// connection to the player's machine or network that is not the game's.
#include <string>

namespace duvarel {

// Has GIO load the guard from `folder` in every process the client starts from now on (the
// engine's network process among them). Must run before GIO loads its modules.
void prepare_network_guard(const std::string& folder);

}  // namespace duvarel
