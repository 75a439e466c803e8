#pragma once
// Semantic Versioning 2.0.0 versions and their order.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace duvarel {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build metadata identifiers

    std::string to_string() const;
};

Result<SemVer> parse_semver(std::string_view text);

// Precedence by the standard; when it is equal, build metadata decides (no build metadata is
// lowest), so versions that differ only in build metadata are not equal.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b) {
    return compare(a, b) < 0;
}
inline bool operator>(const SemVer& a, const SemVer& b) {
    return compare(a, b) > 0;
}
inline bool operator==(const SemVer& a, const SemVer& b) {
    return compare(a, b) == 0;
}

// Drops every leading 'v'.
std::string_view strip_v_prefix(std::string_view text);

}  // namespace duvarel
