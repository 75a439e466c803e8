#pragma once
// The one window that shows an address no program could open, to copy.
#include <string>

#include "lib/gtk/outside_links.h"

namespace duvarel {

// Shows the address to copy; a new address replaces the one the window shows.
void show_address_to_copy(OutsideLinks& links, const std::string& address);

}  // namespace duvarel
