/*
 * Takes an address apart with small parsers that work on views and return new strings. split_uri
 * drives them: it cuts and cleans the text, takes the scheme, then the authority if there is one,
 * and splits the remainder into fragment, query and path. The host goes through parse_host, which
 * relies on is_ip_address, while the other three go through normalize. A helper that finds its
 * part malformed returns nothing, and split_uri then returns nothing for the whole address. No
 * state is kept between calls.
 */
#include "lib/core/uri.h"

#include <algorithm>

#include "lib/core/ascii.h"
#include "lib/core/utf8.h"

namespace duvarel {
namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return is_ascii_digit(c);
}
bool is_hex(char c) {
    return hex_digit(c) >= 0;
}
bool is_unreserved(char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// space, tab, line feed, form feed, carriage return (a vertical tab is not)
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are above
// 0x7f).
bool is_graphic(char c) {
    return c > ' ' && c < 0x7f;
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The byte must be unsigned so that the shift yields an index from 0 to 15; 0xC3 becomes "%C3".
void append_escape(std::string& out, unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// A percent escape at `i` (two hex digits follow); a lone '%' is kept as it is.
bool escape_at(std::string_view s, std::size_t i) {
    // The length test comes before the two reads, so a '%' with fewer than two characters after it
    // is no escape.
    return s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]);
}

// Escapes of unreserved characters decoded, other escapes upper-cased, anything but printable
// ASCII escaped.
std::string normalize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (escape_at(s, i)) {
            // "%7e" becomes "~", while "%2f" stays an escape as "%2F", so decoding cannot add a
            // separator that was not there.
            char c = static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            if (is_unreserved(c)) {
                out += c;
            } else {
                out += '%';
                out += upper(s[i + 1]);
                out += upper(s[i + 2]);
            }
            i += 2;
        } else if (s[i] == '%' || is_graphic(s[i])) {
            out += s[i];
        } else {
            append_escape(out, static_cast<unsigned char>(s[i]));
        }
    }
    return out;
}

// Every escape decoded.
std::string decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The result is not scanned again: "%2541" gives "%41", not "A".
        if (escape_at(s, i)) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Leading and trailing white space dropped, inner spaces encoded, other white space dropped.
std::string clean_up(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    // The ends are trimmed first, so only inner spaces are encoded: " a b\tc " becomes "a%20bc".
    std::string out;
    for (char c : s) {
        if (c == ' ') {
            out += "%20";
        } else if (!is_space(c)) {
            out += c;
        }
    }
    return out;
}

// Reads four numbers with a dot before each but the first, and accepts only if that uses up the
// text.
bool is_ipv4(std::string_view s) {
    std::size_t i = 0;
    for (int segment = 0; segment < 4; ++segment) {
        if (segment != 0) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
        std::size_t start = i;
        int octet = 0;
        if (i < s.size() && s[i] == '0') {
            ++i;
        } else {
            while (i < s.size() && is_digit(s[i]) && i - start < 3) octet = octet * 10 + (s[i++] - '0');
            if (i < s.size() && is_digit(s[i])) return false;  // a fourth digit
        }
        // Catches a missing number, as in "1..2.3", and values such as 256.
        if (i == start || octet > 255) return false;
    }
    return i == s.size();
}

// Counts groups up to eight, with "::" counted as one of them. For "::1" the first round notes the
// gap and leaves i on the second colon, which the next round takes as the separator before "1";
// this ends with two groups and skipped set.
bool is_ipv6(std::string_view s) {
    std::size_t i = 0;
    int groups = 0;
    bool skipped = false;
    while (i < s.size() && s[i] != '%' && groups < 8) {
        // Each group but the first needs a colon before it; a leading "::" has its first colon
        // taken here as well.
        if (i != 0 || s.substr(0, 2) == "::") {
            if (s[i] != ':') return false;
            ++i;
        }
        if (i < s.size() && s[i] == ':' && !skipped) {
            skipped = true;
            ++groups;
            if (i + 1 == s.size()) ++i;  // ends with "::"
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && is_hex(s[end])) ++end;
        if (end == i || end > i + 4) return false;
        if (end < s.size() && s[end] == '.') {
            // An IPv4 tail fills the last two groups, so exactly six must come before it, or at
            // most six counting the gap. It has to reach the end of the text, so no zone can
            // follow it.
            if ((groups == 6 && !skipped) || (groups <= 6 && skipped)) return is_ipv4(s.substr(i));
            return false;
        }
        ++groups;
        i = end;
    }
    // A zone needs at least one character after '%'. Fewer than eight groups are enough only when
    // a gap stands for the others.
    bool rest_ok = i == s.size() || (s[i] == '%' && i + 1 < s.size());
    return rest_ok && (groups == 8 || skipped);
}

// "[address]" or "[address%25zone]" (or, leniently, "[address%zone]").
std::optional<std::string> parse_ip_literal(std::string_view s) {
    if (s.size() < 2 || s.back() != ']') return std::nullopt;
    std::string_view address = s.substr(1, s.size() - 2);
    std::optional<std::string_view> zone;
    if (std::size_t pct = address.find('%'); pct != std::string_view::npos) {
        std::string_view after = address.substr(pct);
        // "%25" counts as the encoded '%' only when something follows it; "[fe80::1%25]" has the
        // zone "25".
        if (after.size() >= 4 && after.substr(1, 2) == "25") {
            zone = after.substr(3);
        } else if (after.size() >= 2) {
            zone = after.substr(1);
        } else {
            return std::nullopt;
        }
        address = address.substr(0, pct);
    }
    if (address.find(':') == std::string_view::npos || !is_ip_address(address)) return std::nullopt;
    std::string host(address);
    // The brackets are gone and the zone is decoded: "[fe80::1%25eth0]" gives "fe80::1%eth0".
    if (zone) {
        std::string decoded = decode(*zone);
        host += "%" + decoded.substr(0, decoded.find('\0'));  // a decoded NUL ends the zone
    }
    return host;
}

std::optional<std::string> parse_host(std::string_view s) {
    if (s.empty()) return std::string();
    if (s[0] == '[') return parse_ip_literal(s);
    if (is_digit(s[0]) && is_ip_address(s)) return std::string(s);
    std::string decoded = decode(s);
    bool valid = decoded.find('\0') == std::string::npos && is_valid_utf8(decoded);
    if (!valid || is_ip_address(decoded)) return std::nullopt;
    return decoded;
}

// Decimal digits (leading zeros allowed) up to 65535.
std::optional<int> parse_port(std::string_view s) {
    std::optional<std::uint64_t> value = parse_decimal(s);
    if (!value || *value > 65535) return std::nullopt;
    return static_cast<int>(*value);
}

// The generic syntax's removal of "." and ".." segments.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    auto drop_last_segment = [&out] {
        std::size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./" || in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../") {
            // Three characters go, not four: the last slash stays to begin the next segment.
            in.remove_prefix(3);
            drop_last_segment();
        } else if (in == "/..") {
            in = "/";
            drop_last_segment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 so that a leading slash moves along with its segment and each
            // round makes progress.
            std::size_t end = std::min(in.find('/', 1), in.size());
            out += in.substr(0, end);
            in.remove_prefix(end);
        }
    }
    return out;
}

}  // namespace

// The result is a view into the caller's text, without the colon. It checks form only:
// "localhost:80" has the scheme "localhost".
std::optional<std::string_view> uri_scheme(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return std::nullopt;
    std::size_t i = 1;
    while (i < text.size() &&
           (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    if (i < text.size() && text[i] == ':') return text.substr(0, i);
    return std::nullopt;
}

bool is_ip_address(std::string_view text) {
    return text.find(':') != std::string_view::npos ? is_ipv6(text) : is_ipv4(text);
}

std::optional<UriParts> split_uri(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    // `text` may point into this string from here on, so it has to live until the function
    // returns.
    std::string cleaned;
    if (text.find_first_of(" \t\n\r") != std::string_view::npos) {
        cleaned = clean_up(text);
        text = cleaned;
    }
    auto scheme = uri_scheme(text);
    if (!scheme) return std::nullopt;
    UriParts parts;
    parts.scheme = ascii_lower(*scheme);
    std::string_view rest = text.substr(scheme->size() + 1);

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
        std::size_t at = rest.substr(0, authority_end).rfind('@');
        // The end is measured again below because the text now starts further on.
        if (at != std::string_view::npos) rest.remove_prefix(at + 1);  // the user information
        authority_end = std::min(rest.find_first_of("/?#"), rest.size());
        std::size_t semicolon = rest.find(';');
        if (semicolon < authority_end) authority_end = semicolon;
        std::string_view authority = rest.substr(0, authority_end);

        std::size_t colon = std::string_view::npos;
        // Colons inside brackets belong to the address, so only one right after the bracket starts
        // a port: "[::1]:8080" has it at index 5.
        if (!authority.empty() && authority[0] == '[') {
            std::size_t bracket = authority.find(']');
            if (bracket != std::string_view::npos && bracket + 1 < authority.size() &&
                authority[bracket + 1] == ':')
                colon = bracket + 1;
        } else {
            colon = authority.find(':');
        }
        std::string_view host_text = authority.substr(0, colon);
        auto host = parse_host(host_text);
        if (!host) return std::nullopt;
        parts.host = std::move(*host);
        // A colon with nothing after it, as in "host:", leaves the port unset and is no error.
        if (colon != std::string_view::npos && colon + 1 < authority.size()) {
            auto port = parse_port(authority.substr(colon + 1));
            if (!port) return std::nullopt;
            parts.port = *port;
        }
        rest.remove_prefix(authority_end);
    }

    // The fragment is cut off before the query is sought, since a '?' after '#' belongs to the
    // fragment.
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = normalize(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        parts.query = normalize(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // Normalizing comes first so that encoded dots count as dots: "/a/%2e%2e/b" becomes "/b".
    parts.path = remove_dot_segments(normalize(rest));
    return parts;
}

}  // namespace duvarel
