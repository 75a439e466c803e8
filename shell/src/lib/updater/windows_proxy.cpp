#include "lib/updater/windows_proxy.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "lib/core/navigation.h"

namespace duvarel {
namespace {

// The views point into the list's text, which must outlive them. Runs of separators give no empty
// entries.
std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of("; \t\r\n", start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// "*" matches any run of characters; the rest case-insensitively.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts after it.
            // With *.a.b against x.a.a.b, the first try fails at the second a, and a later one
            // matches from the second dot.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The whole text must match, so a pattern without a star does not cover subdomains.
    return p == pattern.size();
}

bool bypassed(std::string_view bypass, const ParsedUrl& url) {
    for (std::string_view pattern : entries(bypass)) {
        if (pattern == "<local>") {
            if (url.host.find('.') == std::string::npos) return true;
            continue;
        }
        // a pattern may name the scheme ("https://*.example.com")
        std::size_t scheme_end = pattern.find("://");
        if (scheme_end != std::string_view::npos) {
            // A pattern for another scheme is skipped, and later patterns can still match.
            if (pattern.substr(0, scheme_end) != url.scheme) continue;
            pattern.remove_prefix(scheme_end + 3);
        }
        if (wildcard_match(pattern, url.host)) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> windows_proxy_list(std::string_view proxy, std::string_view bypass,
                                            std::string_view url) {
    std::optional<ParsedUrl> parsed = parse_url(url);
    if (!parsed || bypassed(bypass, *parsed)) return {"direct://"};
    std::optional<std::string_view> for_scheme, for_all;
    for (std::string_view entry : entries(proxy)) {
        std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (!for_all) for_all = entry;
        } else if (entry.substr(0, equals) == parsed->scheme && !for_scheme) {
            for_scheme = entry.substr(equals + 1);
        }
    }
    std::optional<std::string_view> chosen = for_scheme ? for_scheme : for_all;
    // An entry such as "https=" is chosen although empty, so it means a direct connection even
    // beside a general proxy.
    if (!chosen || chosen->empty()) return {"direct://"};
    if (chosen->find("://") != std::string_view::npos) return {std::string(*chosen)};
    return {"http://" + std::string(*chosen)};
}

}  // namespace duvarel
