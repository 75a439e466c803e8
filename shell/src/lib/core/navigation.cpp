#include "lib/core/navigation.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/core/ascii.h"
#include "lib/core/uri.h"

namespace duvarel {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The schemes whose addresses are parsed as the web's, and what each is: a request of the web
// (a page's or its socket's), and a page a browser shows.
struct SpecialScheme {
    std::string_view name;
    bool web_request;
    bool web_page;
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"http", true, true}, {"https", true, true}, {"ws", true, false},
    {"wss", true, false}, {"ftp", false, false}, {"file", false, false},
};

const SpecialScheme* special_scheme(std::string_view scheme) {
    for (const SpecialScheme& s : kSpecialSchemes) {
        if (s.name == scheme) return &s;
    }
    return nullptr;
}

bool is_special_scheme(std::string_view scheme) {
    return special_scheme(scheme) != nullptr;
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
    // When the header was sent it decides alone, and the addresses are not compared.
    if (r.fetch_dest) return *r.fetch_dest == "document";
    // On a redirect the page's address is still the one that answered with it, so that one is
    // compared and not the new target.
    return r.redirected_from ? *r.redirected_from == r.page_uri : r.uri == r.page_uri;
}

std::string error_page_url() {
    return std::string(kErrorPageUrl);
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
    std::string address = strip_address(text);
    // The scheme is looked for only in the text before the first NUL; without a NUL the whole
    // address is searched.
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
    // Holds the cleaned-up address with its query and fragment; checks on the path belong on
    // url.path, where dot segments are resolved.
    url.serialized = address;
    return url;
}

bool is_navigation_allowed(const ParsedUrl& url, const std::vector<std::string>& allowed_hosts,
                           std::string_view game_path) {
    // The client's own pages live on its scheme only: the host name reserved for them resolves to
    // the loopback, so over http or https it would show whatever local service listens there.
    if (url.scheme == kLocalScheme) return true;
    if (url.scheme == "https" && url.path.compare(0, game_path.size(), game_path) == 0 &&
        is_game_host(url.host, allowed_hosts)) {
        return true;
    }
    return false;  // an empty document ("about:blank") would leave the window blank for good
}

bool is_external_web_address(const ParsedUrl& url) {
    const SpecialScheme* scheme = special_scheme(url.scheme);
    return scheme && scheme->web_page;
}

namespace {

bool is_local_ipv4(const std::array<unsigned, 4>& a) {
    return a[0] == 0 || a[0] == 10 || a[0] == 127 ||     // this network, private, loopback
           (a[0] == 100 && (a[1] & 0xc0) == 64) ||       // shared (carrier-grade NAT)
           (a[0] == 169 && a[1] == 254) ||               // link-local
           (a[0] == 172 && (a[1] & 0xf0) == 16) ||       // private
           (a[0] == 192 && a[1] == 168) || a[0] >= 224;  // private; multicast, reserved, broadcast
}

// The four numbers of an address in dotted-decimal form.
std::optional<std::array<unsigned, 4>> ipv4_numbers(std::string_view s) {
    // is_ip_address has to accept the text first, because the loop below dereferences each parsed
    // number unchecked.
    if (s.find(':') != std::string_view::npos || !is_ip_address(s)) return std::nullopt;
    std::array<unsigned, 4> a{};
    for (unsigned& n : a) {
        std::size_t dot = std::min(s.find('.'), s.size());
        n = static_cast<unsigned>(*parse_decimal(s.substr(0, dot)));
        // Removes the number and its dot; after the last number there is no dot, and the bound
        // keeps the removal within the text.
        s.remove_prefix(std::min(dot + 1, s.size()));
    }
    return a;
}

// The eight groups of an IPv6 address (a "%zone" ignored), its IPv4 tail as the last two.
std::optional<std::array<unsigned, 8>> ipv6_groups(std::string_view s) {
    s = s.substr(0, s.find('%'));
    if (!is_ip_address(s) || s.find(':') == std::string_view::npos) return std::nullopt;
    auto groups_of = [](std::string_view part) {
        std::vector<unsigned> out;
        while (!part.empty()) {
            std::size_t colon = std::min(part.find(':'), part.size());
            std::string_view group = part.substr(0, colon);
            if (auto v4 = ipv4_numbers(group)) {
                out.push_back((*v4)[0] << 8 | (*v4)[1]);
                out.push_back((*v4)[2] << 8 | (*v4)[3]);
            } else {
                unsigned value = 0;
                for (char c : group) value = value << 4 | static_cast<unsigned>(hex_digit(c));
                out.push_back(value);
            }
            part.remove_prefix(std::min(colon + 1, part.size()));
        }
        return out;
    };
    // "::" stands for the missing zero groups: what precedes it fills the array from the front,
    // what follows it from the back. "fe80::1" gives 0xfe80, six zeros and 1.
    std::size_t gap = s.find("::");
    std::vector<unsigned> head = groups_of(s.substr(0, gap));
    std::vector<unsigned> tail =
        gap == std::string_view::npos ? std::vector<unsigned>{} : groups_of(s.substr(gap + 2));
    // More than eight groups would make the copies below write outside the array.
    if (head.size() + tail.size() > 8) return std::nullopt;
    std::array<unsigned, 8> g{};
    std::copy(head.begin(), head.end(), g.begin());
    std::copy(tail.begin(), tail.end(), g.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return g;
}

bool is_local_ipv6(const std::array<unsigned, 8>& g) {
    bool first_five_zero = std::all_of(g.begin(), g.begin() + 5, [](unsigned x) { return x == 0; });
    if (first_five_zero && (g[5] == 0 || g[5] == 0xffff)) {  // IPv4 within IPv6, :: and ::1 among them
        if (g[5] == 0 && g[6] == 0) return true;
        return is_local_ipv4({g[6] >> 8, g[6] & 0xff, g[7] >> 8, g[7] & 0xff});
    }
    return (g[0] & 0xfe00) == 0xfc00 ||  // unique local
           (g[0] & 0xffc0) == 0xfe80 ||  // link-local
           (g[0] & 0xffc0) == 0xfec0 ||  // site-local
           (g[0] & 0xff00) == 0xff00;    // multicast
}

// The suffix starts with a dot, which keeps the match on a label boundary: "nas.local" fits
// ".local", "notlocal" does not. The name without that dot fits too, as "home.arpa" does.
bool has_suffix(std::string_view name, std::string_view suffix) {
    return name == suffix.substr(1) ||
           (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix);
}

}  // namespace

bool is_player_network_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.find(':') != std::string_view::npos) {
        std::optional<std::array<unsigned, 8>> groups = ipv6_groups(host);
        return !groups || is_local_ipv6(*groups);
    }
    if (auto numbers = ipv4_numbers(host)) return is_local_ipv4(*numbers);
    std::string name = ascii_lower(host);
    while (!name.empty() && name.back() == '.') name.pop_back();
    std::string_view last(name);
    last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
    if (all_digits(last) || last.substr(0, 2) == "0x") return true;
    if (name.find('.') == std::string::npos) return true;  // a single label: the local resolver's
    constexpr std::string_view kLocalSuffixes[] = {".localhost", ".local", ".lan", ".internal", ".home.arpa"};
    return std::any_of(std::begin(kLocalSuffixes), std::end(kLocalSuffixes),
                       [&](std::string_view suffix) { return has_suffix(name, suffix); });
}

bool is_game_host(std::string_view host, const std::vector<std::string>& allowed_hosts) {
    return std::any_of(allowed_hosts.begin(), allowed_hosts.end(),
                       [&](const std::string& h) { return ascii_iequals(h, host); });
}

bool reaches_player_network_host(std::string_view host, const std::vector<std::string>& allowed_hosts) {
    return !is_game_host(host, allowed_hosts) && is_player_network_host(host);
}

bool reaches_player_network(const ParsedUrl& url, const std::vector<std::string>& allowed_hosts) {
    const SpecialScheme* scheme = special_scheme(url.scheme);
    return scheme && scheme->web_request && reaches_player_network_host(url.host, allowed_hosts);
}

}  // namespace duvarel
