#include "lib/core/containment.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "lib/core/ascii.h"

namespace duvarel {

void note_player_input(HandOverState& state, std::int64_t now_ms) {
    state.last_input_ms = now_ms;
}

bool player_input_recent(const HandOverState& state, std::int64_t now_ms) {
    // Exactly 1000 ms still counts, 1001 does not; no input yet, or a stamp later than now, is not
    // recent.
    return state.last_input_ms && now_ms - *state.last_input_ms <= kPlayerInputMs &&
           now_ms >= *state.last_input_ms;
}

HandOverAnswer hand_over_answer(HandOverState& state, const ParsedUrl& url,
                                const std::vector<std::string>& game_hosts, std::int64_t now_ms,
                                bool player_acted) {
    if (!is_external_web_address(url)) return {};
    if (player_acted) note_player_input(state, now_ms);
    if (reaches_player_network(url, game_hosts) && !player_input_recent(state, now_ms)) return {};
    return decide_hand_over(state, url.serialized, now_ms);
}

void report_hand_over_burst() {
    std::fprintf(stderr, "%s\n", kHandOverBurstText);
    std::fflush(stderr);
}

HandOverAnswer decide_hand_over(HandOverState& state, std::string_view address, std::int64_t now_ms) {
    auto& recent = state.recent;
    while (!recent.empty() && now_ms - recent.front().second >= kSameAddressMs) recent.pop_front();
    if (std::any_of(recent.begin(), recent.end(),
                    [&](const auto& entry) { return entry.first == address; })) {
        return {};
    }
    if (!player_input_recent(state, now_ms)) {
        const std::int64_t interval = state.unprompted_interval_ms;
        if (state.last_unprompted_ms && now_ms - *state.last_unprompted_ms < interval) {
            bool new_burst = !state.last_drop_ms || now_ms - *state.last_drop_ms >= interval;
            state.last_drop_ms = now_ms;
            return {false, new_burst};
        }
        state.last_unprompted_ms = now_ms;
    }
    if (recent.size() >= kRememberedAddresses) recent.pop_front();
    recent.emplace_back(std::string(address), now_ms);
    return {true, false};
}

DownloadAnswer download_answer(const std::optional<ParsedUrl>& url, bool player_input_recent) {
    return url && is_external_web_address(*url) && player_input_recent ? DownloadAnswer::to_browser
                                                                       : DownloadAnswer::drop;
}

PermissionKind permission_kind_by_name(std::string_view name) {
    struct Named {
        std::string_view name;
        PermissionKind kind;
    };
    static constexpr Named names[] = {
        {"notifications", PermissionKind::notifications},
        {"push", PermissionKind::notifications},
        {"geolocation", PermissionKind::geolocation},
        {"camera", PermissionKind::camera},
        {"microphone", PermissionKind::microphone},
        {"display-capture", PermissionKind::screen_capture},
        {"clipboard-read", PermissionKind::clipboard_read},
        {"speaker-selection", PermissionKind::device_info},
        {"storage-access", PermissionKind::website_data_access},
        {"screen-wake-lock", PermissionKind::screen_wake_lock},
    };
    for (const Named& n : names) {
        if (n.name == name) return n.kind;
    }
    return PermissionKind::unknown;
}

std::string_view permission_kind_name(PermissionKind kind) {
    switch (kind) {
        case PermissionKind::pointer_lock: return "pointer-lock";
        case PermissionKind::fullscreen: return "fullscreen";
        case PermissionKind::notifications: return "notifications";
        case PermissionKind::geolocation: return "geolocation";
        case PermissionKind::camera: return "camera";
        case PermissionKind::microphone: return "microphone";
        case PermissionKind::screen_capture: return "display-capture";
        case PermissionKind::clipboard_read: return "clipboard-read";
        case PermissionKind::device_info: return "device-info";
        case PermissionKind::media_key_system: return "media-key-system";
        case PermissionKind::media_plugins: return "media-plugins";
        case PermissionKind::website_data_access: return "storage-access";
        case PermissionKind::screen_wake_lock: return "screen-wake-lock";
        case PermissionKind::unknown: break;
    }
    return "unknown";
}

ShownDocumentAction shown_document_action(const std::optional<ParsedUrl>& url,
                                          const std::vector<std::string>& allowed_hosts,
                                          std::string_view game_path, bool can_go_back) {
    // An address that could not be parsed is never kept.
    if (url && is_navigation_allowed(*url, allowed_hosts, game_path)) return ShownDocumentAction::keep;
    return can_go_back ? ShownDocumentAction::go_back : ShownDocumentAction::reload_game;
}

bool local_page_allowed(const ParsedUrl& url, std::string_view client_load) {
    if (!is_client_scheme_address(url) || url.serialized == client_load) return true;
    std::string_view text = url.serialized;
    text = text.substr(0, text.find('#'));
    std::size_t q = text.find('?');
    // Only the plain start page and its error mode: any other query could name a notice, in any
    // spelling the page's own parser decodes.
    return q == std::string_view::npos || text.substr(q) == "?" || text.substr(q) == "?erro=1";
}

bool is_start_page_document(const ParsedUrl& url) {
    return is_client_scheme_address(url) && url.host == kLocalSchemeHost &&
           (url.path.empty() || url.path == "/" || url.path == "/index.html");
}

std::vector<std::size_t> cookies_past_bound(const std::vector<CookieFacts>& cookies) {
    std::vector<std::size_t> out;
    std::map<std::string, std::vector<std::size_t>> by_host;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (cookies[i].bytes > kCookieMostBytes) {
            out.push_back(i);
            continue;
        }
        std::string_view host = cookies[i].domain;
        if (host.starts_with('.')) host.remove_prefix(1);
        by_host[ascii_lower(host)].push_back(i);
    }
    for (auto& [host, kept] : by_host) {
        if (kept.size() <= kCookiesPerHost) continue;
        std::stable_sort(kept.begin(), kept.end(),
                         [&](std::size_t a, std::size_t b) { return cookies[a].seen < cookies[b].seen; });
        out.insert(out.end(), kept.begin() + kCookiesPerHost, kept.end());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::uint64_t page_memory_bound(std::uint64_t physical) {
    // Unknown memory gets the full 3 GiB; otherwise 4 GiB gives 2 and 16 GiB gives 3.
    if (physical == 0) return kPageMemoryMostBytes;
    return std::min(physical / 2, kPageMemoryMostBytes);
}

unsigned next_page_memory_look_ms(std::uint64_t resident, std::uint64_t bound) {
    if (resident >= bound) return kPageMemoryLookLeastMs;
    std::uint64_t ms = (bound - resident) * 1000 / kFastestPageBytesPerSecond;
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(ms, kPageMemoryLookLeastMs, kPageMemoryLookMostMs));
}

}  // namespace duvarel
