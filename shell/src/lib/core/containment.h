#pragma once
// What the game page may reach beyond its window: the hand-over of addresses to the default
// browser, downloads, the engine's permission requests and the documents the window may show.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/navigation.h"

namespace duvarel {

// ---- Hand-over to the default browser ------------------------------------------------------------

// A key or button press in the window this recently makes a hand-over the player's own.
inline constexpr std::int64_t kPlayerInputMs = 1000;
// The same address handed over again within this time opens once.
inline constexpr std::int64_t kSameAddressMs = 3000;
// Without recent player input, at most one hand-over in this time; a burst of dropped ones ends
// once this long has passed without a drop.
inline constexpr std::int64_t kUnpromptedIntervalMs = 2000;
// At most this many recent addresses are remembered (a page cannot grow the list).
inline constexpr std::size_t kRememberedAddresses = 32;

struct HandOverState {
    std::int64_t unprompted_interval_ms = kUnpromptedIntervalMs;  // test builds shorten it
    std::optional<std::int64_t> last_input_ms;
    std::optional<std::int64_t> last_unprompted_ms;
    std::optional<std::int64_t> last_drop_ms;
    std::deque<std::pair<std::string, std::int64_t>> recent;  // opened addresses, oldest first
};

struct HandOverAnswer {
    bool open = false;
    bool report_burst = false;  // the first drop of a burst: one line on standard error
};

// Times are a monotonic clock's milliseconds.
void note_player_input(HandOverState& state, std::int64_t now_ms);
bool player_input_recent(const HandOverState& state, std::int64_t now_ms);

// The rule both shells hand addresses over by. Only web addresses go to the default browser; one on
// the player's own machine or network (and none of the game's hosts) only when the player has just
// acted, since the browser would send the page's request there on its behalf; then the timing below.
// `player_acted` is the engine's word that the player's gesture started this request (it counts
// as the player's input just before it); a shell that sees the player's presses itself notes them
// in the state instead.
HandOverAnswer hand_over_answer(HandOverState& state, const ParsedUrl& url,
                                const std::vector<std::string>& game_hosts, std::int64_t now_ms,
                                bool player_acted);
// The timing alone: the same address once within a few seconds, and without recent player input at
// a small rate.
HandOverAnswer decide_hand_over(HandOverState& state, std::string_view address, std::int64_t now_ms);

inline constexpr const char* kHandOverBurstText =
    "duvarel: addresses the page asked to open without the player's action were dropped (one every 2 s "
    "at most)";
// The line for a burst of dropped hand-overs (`report_burst`), on standard error.
void report_hand_over_burst();

// ---- Downloads ---------------------------------------------------------------------------------

// Nothing a page asks for is written to disk: a download of a web address that follows the
// player's own click goes to the default browser, everything else is dropped.
enum class DownloadAnswer { to_browser, drop };
DownloadAnswer download_answer(const std::optional<ParsedUrl>& url, bool player_input_recent);

// ---- Permissions -------------------------------------------------------------------------------

enum class PermissionKind {
    pointer_lock,
    fullscreen,
    notifications,
    geolocation,
    camera,
    microphone,
    screen_capture,
    clipboard_read,
    device_info,
    media_key_system,
    media_plugins,
    website_data_access,
    screen_wake_lock,  // granted only while the window can be seen (core/web_platform.h)
    unknown,
};

struct PermissionRule {
    PermissionKind kind;
    bool granted;
};

// Every kind the engine asks about, with its answer; a kind not listed is refused.
inline constexpr PermissionRule kPermissionTable[] = {
    {PermissionKind::pointer_lock, true},     {PermissionKind::fullscreen, true},
    {PermissionKind::notifications, false},   {PermissionKind::geolocation, false},
    {PermissionKind::camera, false},          {PermissionKind::microphone, false},
    {PermissionKind::screen_capture, false},  {PermissionKind::clipboard_read, false},
    {PermissionKind::device_info, false},     {PermissionKind::media_key_system, false},
    {PermissionKind::media_plugins, false},   {PermissionKind::website_data_access, false},
    {PermissionKind::screen_wake_lock, true},
};

constexpr bool permission_granted(PermissionKind kind) {
    for (const PermissionRule& rule : kPermissionTable) {
        if (rule.kind == kind) return rule.granted;
    }
    return false;
}

// A page's question about a permission's state (the Permissions API), by the name it asks with.
PermissionKind permission_kind_by_name(std::string_view name);
// The kind's name in the test probe's lines: the Permissions API's where it has one.
std::string_view permission_kind_name(PermissionKind kind);

// ---- Documents the window shows ------------------------------------------------------------------

// The engine lets a page replace the window's document with one that needs no request (about:,
// srcdoc) without asking anything that tells it from a frame's; such a document is taken back
// the moment it commits: the page before it (kept in the engine's back-forward cache), or the
// game afresh when there is none.
enum class ShownDocumentAction { keep, go_back, reload_game };
ShownDocumentAction shown_document_action(const std::optional<ParsedUrl>& url,
                                          const std::vector<std::string>& allowed_hosts,
                                          std::string_view game_path, bool can_go_back);

// The start page's notices (certificate, other failures) appear only when the client shows them:
// a navigation to the client's own scheme with any query but the error mode's is refused unless it
// is the client's own load. The plain start page and its error mode stay open to any page.
bool local_page_allowed(const ParsedUrl& url, std::string_view client_load);

// Of the client's own scheme the window shows the start page alone (its notices by their query):
// its other addresses are the start page's files (config.js, the script), folders and names that
// are no page at all, which the window would show as text or leave on the spinner for good. A
// document there sends the window back to the game.
bool is_start_page_document(const ParsedUrl& url);

// ---- Cookies -------------------------------------------------------------------------------------

// What the page may keep in cookies, as browsers bound it: at most this many per host, each at most
// this large (name and value). Without a bound a page stored 2931 cookies of 4 KiB (11.7 MB) before
// its process gave up, and every later request of the game carried them (the server refused them).
inline constexpr std::size_t kCookiesPerHost = 180;
inline constexpr std::size_t kCookieMostBytes = 4096;

struct CookieFacts {
    std::string domain;  // as stored: a leading dot for a domain cookie
    std::size_t bytes;   // name and value
    std::uint64_t seen;  // the order in which the client first saw it (earlier: smaller)
};

// The cookies past the bound (their indexes): each one larger than kCookieMostBytes, and of a host
// that holds more than kCookiesPerHost the ones seen last, so what a host kept first (the login)
// stays. A host's cookies count together with its domain cookies (with or without the dot).
std::vector<std::size_t> cookies_past_bound(const std::vector<CookieFacts>& cookies);

// ---- The page's memory ---------------------------------------------------------------------------

// A page that keeps what it allocates would take the whole machine's memory (4 GiB in 8 s here),
// and the player's other programs with it. The page's process is ended past half the machine's
// memory, and never later than past 3 GiB; it is then recovered as after a crash.
inline constexpr std::uint64_t kPageMemoryMostBytes = 3ull << 30;
// The bound for a machine with `physical` bytes of memory (0: not known).
std::uint64_t page_memory_bound(std::uint64_t physical);
// The client reads the page's process's resident memory itself (a read that costs next to nothing),
// as often as a page allocating kFastestPageBytesPerSecond could reach the bound from where it is:
// seldom while the page is far below it, every kPageMemoryLookLeastMs near it. A page that allocates
// half a GiB a second is ended within a quarter of a second past the bound.
inline constexpr std::uint64_t kFastestPageBytesPerSecond = 1ull << 30;
inline constexpr unsigned kPageMemoryLookLeastMs = 250;
inline constexpr unsigned kPageMemoryLookMostMs = 10000;
unsigned next_page_memory_look_ms(std::uint64_t resident, std::uint64_t bound);
// The engine measures the page's process against the bound too, but its measure is costly (every
// mapping of the process, in the process): only rarely, behind the client's own.
inline constexpr double kPageMemoryCheckSeconds = 30.0;

}  // namespace duvarel
