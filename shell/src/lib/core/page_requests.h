#pragma once
// What becomes of the page's requests: the page process's guard decides on each request the engine
// lets it see, and the network guard (a GIO module in the engine's network process) on every
// connection and every name's answer, which catches what the page process never sees (WebSockets,
// workers' and service workers' requests, connections opened ahead of time).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/navigation.h"

namespace duvarel {

struct GuardRules {
    std::vector<std::string> allowed_hosts;
    std::string game_path;
};

enum class PageRequestAction {
    send,             // as it is
    cancel,           // a redirect: cancelled outright
    send_to_blocked,  // the first request of a load: sent to the blocking scheme, which fails it as
                      // cancelled, so the page the window shows stays as it was
};

struct PageRequestDecision {
    PageRequestAction action = PageRequestAction::send;
    std::optional<std::string> refused_address;  // a web address the window may not show: the client
                                                 // may hand it to the default browser
    bool secure_game_document = false;           // the game's own document over https
};

// A top-level document outside the window's addresses is refused (and told to the client when it
// is a web address); any other request (an image, a script, a frame, a redirect of one) may go
// anywhere but to the player's own machine or network, where it is cancelled before it is sent.
PageRequestDecision decide_page_request(const DocumentRequest& request, const GuardRules& rules);

// The client hands the network guard the proxy resolver the player had chosen for GIO, if any,
// which the guard then asks in its place. (The game's hosts it reads from the configuration built
// into it, the client's own.)
inline constexpr const char* kSystemProxyResolverVariable = "DUVAREL_SYSTEM_PROXY_RESOLVER";
inline constexpr const char* kNetworkGuardName = "duvarel-network-guard";

// Whether a connection may go to `address` (an IP address's text), one of the answers for `name`:
// only the game's own hosts may resolve to the player's machine or network.
bool may_connect_to_answer(std::string_view name, std::string_view address,
                           const std::vector<std::string>& allowed_hosts);

}  // namespace duvarel
