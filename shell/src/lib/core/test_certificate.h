#pragma once
#include <string_view>

namespace duvarel {

// Test builds only: the PEM certificate trusted besides the system's; empty in the shipped build.
std::string_view test_certificate();

}  // namespace duvarel
