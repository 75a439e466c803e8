#pragma once
// RFC 3339 timestamps ("2026-12-17T12:00:00Z", "2026-12-17T09:00:00.5-03:00").
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace duvarel {

struct Timestamp {
    std::int64_t unix_seconds = 0;
    std::uint32_t nanoseconds = 0;
    int offset_minutes = 0;
    std::string text;  // as written
};

// The error is the reason alone, for example "the 'month' component is out of range".
Result<Timestamp> parse_rfc3339(std::string_view text);

// "2026-12-17T12:00:00Z" for a time in seconds since 1970 (years 0 to 9999).
std::string format_rfc3339_utc(std::int64_t unix_seconds);

}  // namespace duvarel
