#pragma once
// Splits an absolute address into its parts by the generic syntax (scheme, authority, path,
// query, fragment), leniently, the way the Linux engine's own library reads addresses: tabs
// and line breaks are dropped and inner spaces encoded; the last '@' ends the user
// information; a ';' ends the host; percent escapes of unreserved characters are decoded,
// the others upper-cased, and bytes that are not printable ASCII encoded; "." and ".."
// segments are removed by the generic syntax's rules.
#include <optional>
#include <string>
#include <string_view>

namespace duvarel {

struct UriParts {
    std::string scheme;               // lower case
    std::optional<std::string> host;  // present when the address has an authority ("//")
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// The scheme at the start of the text (letters, then letters, digits, '+', '-' or '.', then
// ':'), as written; nothing when there is none.
std::optional<std::string_view> uri_scheme(std::string_view text);

// Nothing for a text without a scheme, a bad port (not 0-65535), a bracketed host that is not
// an IPv6 address, or a host that decodes to invalid UTF-8 or to an IP address. The text ends
// at its first NUL.
std::optional<UriParts> split_uri(std::string_view text);

// Whether the text is an IPv4 address in dotted-decimal form (no leading zeros) or an IPv6
// address (eight groups, "::" once, an IPv4 tail, an optional "%zone").
bool is_ip_address(std::string_view text);

}  // namespace duvarel
