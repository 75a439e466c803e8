#pragma once
// The one window that shows an address no program could open, to copy.
#include <string>

namespace duvarel {

// Shows the address to copy; a new address replaces the one the window shows.
void show_address_to_copy(const std::string& address);

}  // namespace duvarel
