#include "lib/core/navigation.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace duvarel {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return g_ascii_tolower(c); });
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower(a) == lower(b);
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Address clean-up done before parsing: leading and trailing controls and spaces go, tabs and
// line breaks anywhere go.
std::string strip_address(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string out;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

bool is_single_dot(std::string_view seg) {
    return seg == "." || lower(seg) == "%2e";
}
bool is_double_dot(std::string_view seg) {
    std::string s = lower(seg);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Resolves "." and ".." segments, including their percent-encoded spellings.
std::string remove_dot_segments(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::string(path);
    std::vector<std::string_view> out;
    std::size_t start = 1;
    bool trailing_slash = false;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(start, end - start);
        bool last = end == path.size();
        trailing_slash = false;
        if (is_double_dot(seg)) {
            if (!out.empty()) out.pop_back();
            trailing_slash = true;
        } else if (is_single_dot(seg)) {
            trailing_slash = true;
        } else {
            out.push_back(seg);
        }
        if (last) break;
        start = end + 1;
    }
    std::string result;
    for (std::string_view seg : out) result += "/" + std::string(seg);
    if (trailing_slash || result.empty()) result += "/";
    return result;
}

}  // namespace

bool is_top_level_document_request(const DocumentRequest& r) {
    if (r.fetch_dest) return *r.fetch_dest == "document";
    return r.redirected_from ? *r.redirected_from == r.page_uri : r.uri == r.page_uri;
}

std::string error_page_url() {
    return std::string(kErrorPageUrl);
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
    std::string address = strip_address(text);
    char* peeked = g_uri_parse_scheme(address.c_str());
    if (!peeked) return std::nullopt;
    std::string scheme = lower(peeked);
    g_free(peeked);

    if (is_special_scheme(scheme)) {
        std::size_t end = address.find_first_of("?#");
        std::replace(
            address.begin(),
            end == std::string::npos ? address.end() : address.begin() + static_cast<std::ptrdiff_t>(end),
            '\\', '/');
    }
    GError* error = nullptr;
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(address.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                    &error),
        &g_uri_unref);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    ParsedUrl url;
    url.scheme = scheme;
    const char* host = g_uri_get_host(uri.get());
    url.host = host ? std::string(host) : std::string();
    if (is_special_scheme(scheme)) url.host = lower(url.host);
    url.path = g_uri_get_host(uri.get()) ? remove_dot_segments(g_uri_get_path(uri.get()))
                                         : std::string(g_uri_get_path(uri.get()));
    url.serialized = address;
    return url;
}

bool is_navigation_allowed(const ParsedUrl& url, const std::vector<std::string>& allowed_hosts,
                           std::string_view game_path) {
    if (url.scheme == kLocalScheme) return true;
    if ((url.scheme == "http" || url.scheme == "https") && url.host == kLocalReservedHost) {
        return true;
    }
    if (url.scheme == "https" && url.path.compare(0, game_path.size(), game_path) == 0 &&
        std::any_of(allowed_hosts.begin(), allowed_hosts.end(),
                    [&](const std::string& h) { return ascii_iequals(h, url.host); })) {
        return true;
    }
    return url.serialized == "about:blank";
}

bool is_external_web_address(const ParsedUrl& url) {
    return url.scheme == "http" || url.scheme == "https";
}

}  // namespace duvarel
