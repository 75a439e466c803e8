#pragma once
// Which addresses the window may show, and which go to the default browser.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvarel {

// The program's own origin: its custom scheme and the host used in that scheme's addresses.
inline constexpr std::string_view kLocalScheme = "duvarel";
inline constexpr std::string_view kLocalSchemeHost = "localhost";

inline constexpr std::string_view kStartPageUrl = "duvarel://localhost/index.html";
// The start page in error mode, on the same origin so both modes share session storage.
inline constexpr std::string_view kErrorPageUrl = "duvarel://localhost/index.html?erro=1";
std::string error_page_url();
// The start page's notices for loads that failed for other reasons; they do not retry by themselves.
inline constexpr std::string_view kCertificateNoticeUrl = "duvarel://localhost/index.html?erro=certificado";
inline constexpr std::string_view kFailureNoticeUrl = "duvarel://localhost/index.html?erro=resposta";

struct ParsedUrl {
    std::string scheme;      // lower case
    std::string host;        // empty when the address has none
    std::string path;        // serialized, percent-encoded, without query and fragment
    std::string serialized;  // the whole address
};

// Parses an address as the engine serializes it: backslashes count as slashes in special
// schemes, and dot segments (also percent-encoded ones) are resolved. Nothing for no address.
std::optional<ParsedUrl> parse_url(std::string_view text);

bool is_navigation_allowed(const ParsedUrl& url, const std::vector<std::string>& allowed_hosts,
                           std::string_view game_path);

// A link clicked with the primary button and Ctrl or Shift held (neither Alt nor Meta) asks for a
// new window, as it does in a browser.
constexpr bool is_new_window_click(unsigned button, bool ctrl, bool shift, bool alt, bool meta) {
    return button == 1 && (ctrl || shift) && !alt && !meta;
}

// Whether a request that a page is about to send loads the window's own top-level document (a
// frame's does not). Fetch Metadata tells it where the engine sends it (potentially trustworthy
// addresses: "document" for the window, "iframe" or "frame" for a frame); elsewhere the page's
// provisional address does, which the engine sets to the address the window is about to load
// (for a redirect: the address it is redirected from).
struct DocumentRequest {
    std::string_view uri;
    std::optional<std::string_view> fetch_dest;       // Sec-Fetch-Dest, when sent
    std::string_view page_uri;                        // the page's (provisional) address
    std::optional<std::string_view> redirected_from;  // for a redirect, the address answered with it
};
bool is_top_level_document_request(const DocumentRequest& request);

// A request the window must not send is sent here instead: a scheme of the client's own whose
// every load fails as cancelled. It hands nothing over itself, so a page that points at it gains
// nothing.
inline constexpr std::string_view kBlockedScheme = "duvarel-blocked";
inline constexpr std::string_view kBlockedUrl = "duvarel-blocked://localhost/";
// The message the page's process sends the client for a refused top-level address.
inline constexpr const char* kRefusedNavigationMessage = "duvarel-refused-navigation";
// The guard's word to the client that the rules it was started with are unusable: it then refuses
// every document, and the client ends as at a failed start.
inline constexpr const char* kGuardUnusableMessage = "duvarel-guard-unusable";

// An address of the client's own pages (its scheme), as opposed to any web address.
inline bool is_client_scheme_address(const ParsedUrl& url) {
    return url.scheme == kLocalScheme;
}

// The start page draws without accelerated compositing (it starts sooner and takes less memory), and
// so does the game's view while the start page is in front of it (its first frame comes sooner, and
// is ready when the start page gives way); the game's pages then get the engine's own way of drawing.
inline bool draws_accelerated(const ParsedUrl& url, bool start_page_in_front) {
    return !is_client_scheme_address(url) && !start_page_in_front;
}

// Only web addresses are handed to the default browser.
bool is_external_web_address(const ParsedUrl& url);

// A host on the player's own machine or home network, where a page out on the internet has no
// business: the loopback, private, shared, link-local, multicast and unspecified addresses (IPv4,
// IPv6, and IPv4 within IPv6), "localhost" and names under it, the names that local resolvers
// answer (".local", ".lan", ".internal", ".home.arpa", a single label), and a host ending in a
// number that is no address in dotted-decimal form (the engine reads such a host as an address).
bool is_player_network_host(std::string_view host);

// Whether `host` is one of the game's own (letter case aside).
bool is_game_host(std::string_view host, const std::vector<std::string>& allowed_hosts);

// A host on the player's machine or network that is none of the game's own.
bool reaches_player_network_host(std::string_view host, const std::vector<std::string>& allowed_hosts);

// Whether a web request (http, https, ws, wss) would reach the player's machine or network: a
// local-network host that is none of the game's own. The page's requests there are refused, and
// such an address goes to the default browser only when the player asked for it (a click): the
// browser would otherwise send the page's request to a local service on its behalf.
bool reaches_player_network(const ParsedUrl& url, const std::vector<std::string>& allowed_hosts);

}  // namespace duvarel
