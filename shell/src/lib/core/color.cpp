#include "lib/core/color.h"

#include "lib/core/ascii.h"

namespace duvarel {
namespace {

// One channel from the bytes at [pos, pos + 2): "00" when the pair is missing or would cut a
// multi-byte character; 0 when it is not a hexadecimal number (a leading '+' is allowed).
std::uint8_t channel(std::string_view text, std::size_t pos) {
    if (pos + 2 > text.size()) return 0;
    auto is_continuation = [&](std::size_t i) {
        return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    if (is_continuation(pos) || is_continuation(pos + 2)) return 0;
    std::string_view pair = text.substr(pos, 2);
    if (pair[0] == '+') pair.remove_prefix(1);
    if (pair.empty()) return 0;
    int value = 0;
    for (char c : pair) {
        int d = hex_digit(c);
        if (d < 0) return 0;
        value = value * 16 + d;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

Rgba parse_background_color(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    return {channel(text, 0), channel(text, 2), channel(text, 4), 255};
}

}  // namespace duvarel
