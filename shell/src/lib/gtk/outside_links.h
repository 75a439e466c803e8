#pragma once
// Addresses the window does not show go to the desktop's default handler.
#include <string>

namespace duvarel {

// Hands a web address to the desktop's default handler; anything else is ignored.
void open_externally(const std::string& address);

}  // namespace duvarel
