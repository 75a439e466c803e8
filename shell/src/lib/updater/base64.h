#pragma once
// Standard Base64 with canonical "=" padding, and the decoder's own error texts.
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace duvarel {

// Errors: "Invalid symbol {byte}, offset {n}.", "Invalid input length: {n}", "Invalid padding",
// "Invalid last symbol {byte}, offset {n}."
Result<std::string> base64_decode(std::string_view text);

// The encoder's counterpart: standard alphabet, padded.
std::string base64_encode(std::string_view bytes);

}  // namespace duvarel
