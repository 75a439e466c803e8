#pragma once
// The network guard: a GIO module loaded into the engine's network process, which stops every
// connection to the player's machine or network that is not the game's.
#include <optional>
#include <string>

namespace duvarel {

// Has GIO load the guard from `folder` in every process the client starts from now on (the
// engine's network process among them). Must run before GIO loads its modules.
void prepare_network_guard(const std::string& folder);

// Why the guard cannot be loaded from `folder`, if it cannot: the client does not start without it.
std::optional<std::string> network_guard_problem(const std::string& folder);

}  // namespace duvarel
