#pragma once
#include <cstdint>
#include <string_view>

namespace duvarel {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// "#RRGGBB" (any number of leading '#') to an opaque colour; a missing or unreadable pair is 0.
Rgba parse_background_color(std::string_view text);

}  // namespace duvarel
