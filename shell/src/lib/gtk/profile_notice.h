#pragma once
#include <string>
#include <vector>

namespace duvarel {

// Makes the profile's folders and proves them writable; for each that is not, one line on
// standard error, and for all of them one notice the player sees at start (it does not wait for
// an answer). The client plays on either way.
bool check_profile_folders(const std::vector<std::string>& folders);

}  // namespace duvarel
