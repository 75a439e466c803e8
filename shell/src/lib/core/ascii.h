#pragma once
// ASCII character rules shared by the parsers of addresses, headers, versions and colours: bytes
// outside ASCII are never letters or digits here, whatever the locale says.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duvarel {

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit, -1 for any other byte.
constexpr int hex_digit(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Non-empty and only the digits 0 to 9.
bool all_digits(std::string_view s);

// Only A to Z changed.
std::string ascii_lower(std::string_view s);

// A decimal number of digits only (leading zeros allowed); nothing for an empty text, any other
// byte, or a value past 2^64 - 1.
std::optional<std::uint64_t> parse_decimal(std::string_view s);

}  // namespace duvarel
