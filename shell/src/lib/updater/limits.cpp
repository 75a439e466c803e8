#include "lib/updater/limits.h"

#include <algorithm>

namespace duvarel {

long download_bound_seconds(const UpdaterLimits& limits, std::optional<std::uint64_t> announced_bytes) {
    const std::uint64_t cap = static_cast<std::uint64_t>(std::max(limits.download_cap_seconds, 0L));
    if (!announced_bytes || limits.low_speed_bytes <= 0) return static_cast<long>(cap);
    const std::uint64_t floor = static_cast<std::uint64_t>(std::max(limits.download_floor_seconds, 0L));
    const std::uint64_t at_low_speed = *announced_bytes / static_cast<std::uint64_t>(limits.low_speed_bytes);
    // compared before adding: an announced size near 2^64 must not wrap around
    if (at_low_speed >= cap || floor >= cap - at_low_speed) return static_cast<long>(cap);
    return static_cast<long>(floor + at_low_speed);
}

}  // namespace duvarel
