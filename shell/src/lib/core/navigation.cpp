#include "lib/core/navigation.h"

#include <algorithm>

#include "lib/core/ascii.h"
#include "lib/core/uri.h"

namespace duvarel {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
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
    auto written_scheme = uri_scheme(std::string_view(address).substr(0, address.find('\0')));
    if (!written_scheme) return std::nullopt;
    std::string scheme = ascii_lower(*written_scheme);

    if (is_special_scheme(scheme)) {
        std::size_t end = address.find_first_of("?#");
        std::replace(
            address.begin(),
            end == std::string::npos ? address.end() : address.begin() + static_cast<std::ptrdiff_t>(end),
            '\\', '/');
    }
    auto parts = split_uri(address);
    if (!parts) return std::nullopt;
    ParsedUrl url;
    url.scheme = scheme;
    url.host = parts->host.value_or(std::string());
    if (is_special_scheme(scheme)) url.host = ascii_lower(url.host);
    url.path = parts->path;  // without its "." and ".." segments
    url.serialized = address;
    return url;
}

bool is_navigation_allowed(const ParsedUrl& url, const std::vector<std::string>& allowed_hosts,
                           std::string_view game_path) {
    // The client's own pages live on its scheme only: the host name reserved for them resolves to
    // the loopback, so over http or https it would show whatever local service listens there.
    if (url.scheme == kLocalScheme) return true;
    if (url.scheme == "https" && url.path.compare(0, game_path.size(), game_path) == 0 &&
        std::any_of(allowed_hosts.begin(), allowed_hosts.end(),
                    [&](const std::string& h) { return ascii_iequals(h, url.host); })) {
        return true;
    }
    return false;  // an empty document ("about:blank") would leave the window blank for good
}

bool is_external_web_address(const ParsedUrl& url) {
    return url.scheme == "http" || url.scheme == "https";
}

}  // namespace duvarel
