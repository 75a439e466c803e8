#pragma once
#include <string_view>

namespace duvarel {
// The configuration file's text as it was compiled in.
std::string_view embedded_config_text();
}  // namespace duvarel
