#pragma once
// UTF-8 checks for text that comes from outside the program.
#include <cstddef>
#include <string>
#include <string_view>

namespace duvarel {

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when none does.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view s);

// At most `most` bytes of the text, cut at a character boundary, with "..." when it was longer:
// for quoting outside text in messages.
std::string bounded_text(std::string_view s, std::size_t most);

}  // namespace duvarel
