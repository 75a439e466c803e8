#include "lib/core/page_requests.h"

namespace duvarel {

PageRequestDecision decide_page_request(const DocumentRequest& request, const GuardRules& rules) {
    PageRequestDecision decision;
    std::optional<ParsedUrl> url = parse_url(request.uri);
    if (!is_top_level_document_request(request)) {
        if (url && reaches_player_network(*url, rules.allowed_hosts))
            decision.action = PageRequestAction::cancel;
        return decision;
    }
    if (url && is_navigation_allowed(*url, rules.allowed_hosts, rules.game_path)) {
        decision.secure_game_document = url->scheme == "https";
        return decision;
    }
    if (url && is_external_web_address(*url)) decision.refused_address = url->serialized;
    decision.action =
        request.redirected_from ? PageRequestAction::cancel : PageRequestAction::send_to_blocked;
    return decision;
}

bool may_connect_to_answer(std::string_view name, std::string_view address,
                           const std::vector<std::string>& allowed_hosts) {
    return is_game_host(name, allowed_hosts) || !is_player_network_host(address);
}

}  // namespace duvarel
