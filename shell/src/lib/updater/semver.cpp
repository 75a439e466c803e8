/*
 * Parses, orders and prints semantic versions. The parser cuts the text into core, pre-release and
 * build parts before it reads any of them, and the first broken rule ends it with an error.
 * Ordering goes through the three numbers, then the pre-release, then the build metadata, with one
 * identifier comparison serving both lists. The comparison operators in the header rest on
 * compare().
 */
#include "lib/updater/semver.h"

#include <algorithm>

#include "lib/core/ascii.h"

namespace duvarel {
namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// By the time parse_decimal runs, the text is known to be non-empty digits without a leading zero,
// so its failure is reported as a value too large. "0" passes, "01" does not.
Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
    if (s.empty()) return Error{std::string("empty ") + what + " version number"};
    if (!all_digits(s)) return Error{std::string("invalid character in ") + what + " version number"};
    if (s.size() > 1 && s[0] == '0') {
        return Error{std::string("invalid leading zero in ") + what + " version number"};
    }
    std::optional<std::uint64_t> value = parse_decimal(s);
    if (!value) return Error{std::string("value of ") + what + " version number exceeds u64::MAX"};
    return *value;
}

// Splits at dots and refuses empty segments, so "rc..1", "rc." and an empty string all fail.
Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre) {
    const char* what = pre ? "pre-release identifier" : "build metadata";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) return Error{std::string("empty identifier segment in ") + what};
        if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
            return Error{std::string("unexpected character in ") + what};
        }
        // Applies to purely numeric pre-release identifiers: "1.0.0-01" is refused, while
        // "1.0.0-0a" and "1.0.0+01" are accepted.
        if (pre && part.size() > 1 && part[0] == '0' && all_digits(part)) {
            return Error{std::string("invalid leading zero in ") + what};
        }
        out.emplace_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Numeric identifiers are compared as text and never converted, so their length cannot overflow
// anything. "9" is below "10" because it is shorter. Build metadata may carry leading zeros: "007"
// and "7" have the same value, and the final text comparison puts "007" first.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // numeric: by value (longer without leading zeros is larger), then by text
        std::string_view ta = a, tb = b;
        while (ta.size() > 1 && ta[0] == '0') ta.remove_prefix(1);
        while (tb.size() > 1 && tb[0] == '0') tb.remove_prefix(1);
        if (auto c = ta.size() <=> tb.size(); c != 0) return c;
        if (auto c = ta <=> tb; c != 0) return c;
        return a <=> b;
    }
    // A numeric identifier ranks below one with letters or hyphens: "1" comes before "alpha".
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // When the shared identifiers are equal the shorter list is lower: "alpha" comes before
    // "alpha.1".
    return a.size() <=> b.size();
}

}  // namespace

// parse_semver does not accept a 'v', so text such as "v1.4.0" has to pass through here first.
std::string_view strip_v_prefix(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return Error{"empty string, expected a semver version"};
    SemVer v;
    std::string_view core = text;
    // The '+' must be found before the '-', because build metadata may contain hyphens:
    // "1.0.0+a-b" has no pre-release part.
    std::size_t plus = core.find('+');
    std::string_view build, pre;
    bool has_build = plus != std::string_view::npos, has_pre = false;
    if (has_build) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
    }
    std::size_t dash = core.find('-');
    if (dash != std::string_view::npos) {
        has_pre = true;
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
    }
    const char* names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = core.find('.', start);
        bool last = i == 2;
        // The error names the number that is absent: "1.2" has no second dot, so it reports the
        // patch number.
        if (!last && dot == std::string_view::npos) {
            return Error{std::string("unexpected end of input while parsing ") + names[i + 1] +
                         " version number"};
        }
        if (last && dot != std::string_view::npos) {
            return Error{"unexpected character '.' after patch version number"};
        }
        auto n = parse_number(core.substr(start, last ? std::string_view::npos : dot - start), names[i]);
        if (!n) return Error{n.error()};
        *fields[i] = *n;
        // After the patch number `dot` is npos and this wraps to 0, which does no harm as the loop
        // ends there.
        start = dot + 1;
    }
    // Tests the flag and not the text, so that "1.0.0-" fails on its empty identifier and does not
    // pass as "1.0.0".
    if (has_pre) {
        auto ids = parse_identifiers(pre, true);
        if (!ids) return Error{ids.error()};
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build, false);
        if (!ids) return Error{ids.error()};
        v.build = std::move(*ids);
    }
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release ranks below its release: "1.0.0-rc.1" comes before "1.0.0".
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    return compare_identifiers(a.build, b.build);
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i ? "." : "-") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i ? "." : "+") + build[i];
    return out;
}

}  // namespace duvarel
