/*
 * Checks and repairs UTF-8 by stepping through the bytes one sequence at a time. is_valid_utf8 and
 * to_utf8_lossy share utf8_sequence_length as the judge of what is well formed, while bounded_text
 * only looks for continuation bytes.
 */
#include "lib/core/utf8.h"

namespace duvarel {

// The index must lie inside the text, since the first byte is read unchecked. The first byte sets
// the length and, for some values, a narrower range for the second.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes, 0xC0 and 0xC1 (overlong), and 0xF5 and above cannot start a
        // sequence.
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return n;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is passed, so E2 82 followed by "A" gives two replacement characters
            // and keeps the "A".
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string bounded_text(std::string_view s, std::size_t most) {
    if (s.size() <= most) return std::string(s);
    // Steps back while the first byte left out is a continuation byte. For "a\xC3\xA9" "b" with a
    // limit of 2, the cut moves from 2 to 1 and gives "a...". The dots come on top of the limit.
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + "...";
}

}  // namespace duvarel
