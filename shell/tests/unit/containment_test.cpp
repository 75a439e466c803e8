#include <gtest/gtest.h>

#include <algorithm>

#include "lib/core/containment.h"

namespace duvarel {
namespace {

const std::vector<std::string> kHosts = {"duvarel.com", "www.duvarel.com"};

TEST(HandOver, SameAddressOnceAndAFloodWithoutInputBounded) {
    struct Step {
        std::int64_t at_ms;
        const char* address;
        bool input;  // a key or button press just before
        bool open;
        bool report;
    } steps[] = {
        {10'000, "https://a.example/", false, true, false},
        {10'100, "https://a.example/", false, false, false},  // the same address again: once, silently
        {10'200, "https://b.example/", false, false, true},   // unprompted, too soon: a burst starts
        {10'300, "https://c.example/", false, false, false},  // same burst: no second line
        {11'900, "https://d.example/", false, false, false},
        {12'000, "https://e.example/", false, true, false},   // 2 s after the last unprompted one
        {12'500, "https://f.example/", false, false, false},  // drops less than 2 s apart: the same burst
        {14'200, "https://g.example/", false, true, false},
        {14'300, "https://h.example/", true, true, false},  // after the player's click: no rate
        {14'301, "https://i.example/", true, true, false},
        {14'302, "https://i.example/", true, false, false},  // a double click opens once
        {16'500, "https://a.example/", false, true, false},  // 3 s on, the address opens again
        {16'600, "https://j.example/", false, false, true},  // a quiet spell ended the last burst
        {19'499, "https://a.example/", true, false, false},  // within 3 s of its opening: once
        {19'500, "https://a.example/", true, true, false},   // exactly 3 s on: again
    };
    HandOverState state;
    for (const Step& s : steps) {
        if (s.input) note_player_input(state, s.at_ms - 5);
        HandOverAnswer answer = decide_hand_over(state, s.address, s.at_ms);
        EXPECT_EQ(answer.open, s.open) << s.at_ms << " " << s.address;
        EXPECT_EQ(answer.report_burst, s.report) << s.at_ms << " " << s.address;
    }
}

// A test build's shorter interval between hand-overs without input is the one kept.
TEST(HandOver, ShorterIntervalOfATestBuild) {
    HandOverState state;
    state.unprompted_interval_ms = 300;
    EXPECT_TRUE(decide_hand_over(state, "https://a.example/", 1'000).open);
    EXPECT_FALSE(decide_hand_over(state, "https://b.example/", 1'299).open);
    EXPECT_TRUE(decide_hand_over(state, "https://c.example/", 1'300).open);
}

TEST(HandOver, InputCountsForAboutASecondOnly) {
    HandOverState state;
    // A new state has seen no input, and time 0 must not be mistaken for one.
    EXPECT_FALSE(player_input_recent(state, 0));
    note_player_input(state, 5'000);
    EXPECT_TRUE(player_input_recent(state, 5'000));
    // The limit is inclusive: exactly 1000 ms after the input still counts, 1001 ms does not.
    EXPECT_TRUE(player_input_recent(state, 6'000));
    EXPECT_FALSE(player_input_recent(state, 6'001));
    EXPECT_FALSE(player_input_recent(state, 4'999));  // a clock that went back proves nothing
}

TEST(HandOver, ThousandsOfClickedAddressesKeepTheMemoryBounded) {
    HandOverState state;
    // Each request has its own input and a new address, so neither the rate nor the repeat rule
    // may refuse it. All 5,000 fall within 5 s of test time, and the list must stay within its
    // bound without turning any of them away.
    for (int i = 0; i < 5'000; ++i) {
        note_player_input(state, i);
        EXPECT_TRUE(decide_hand_over(state, "https://x.example/" + std::to_string(i), i).open);
    }
    EXPECT_LE(state.recent.size(), kRememberedAddresses);
}

// The whole rule both shells hand addresses over by: one fresh state a case, the player's press
// either the engine's word (`acted`, Windows) or noted in the state just before (`pressed`, Linux).
TEST(HandOver, OnlyWebAddressesAndTheLocalNetworkOnlyAfterThePlayersAction) {
    const std::vector<std::string> hosts = {"duvarel.com", "duvarel.lan"};
    struct Case {
        const char* address;
        bool acted;
        bool pressed;
        bool open;
    } cases[] = {
        {"https://example.org/a", false, false, true},
        {"http://example.org/a", false, false, true},
        {"mailto:a@example.org", true, false, false},
        {"file:///etc/passwd", true, false, false},
        {"duvarel://localhost/index.html", true, false, false},
        {"wss://example.org/socket", true, false, false},  // a web request, but no page for a browser
        {"http://192.168.1.1/", false, false, false},
        {"http://192.168.1.1/", true, false, true},
        {"http://localhost:8080/", false, true, true},
        {"http://[::1]/", false, false, false},
        {"https://printer.local/", false, false, false},
        {"https://duvarel.lan/jogar/", false, false, true},  // a game host on the local network
    };
    for (const Case& c : cases) {
        HandOverState state;
        if (c.pressed) note_player_input(state, 9'995);
        std::optional<ParsedUrl> url = parse_url(c.address);
        ASSERT_TRUE(url) << c.address;
        HandOverAnswer answer = hand_over_answer(state, *url, hosts, 10'000, c.acted);
        EXPECT_EQ(answer.open, c.open) << c.address;
        EXPECT_FALSE(answer.report_burst) << c.address;
    }
}

TEST(HandOver, ThePlayersActionLiftsTheRateAndCountsForWhatFollows) {
    HandOverState state;
    auto open = [&](const char* address, std::int64_t at, bool acted) {
        return hand_over_answer(state, *parse_url(address), kHosts, at, acted);
    };
    EXPECT_TRUE(open("https://a.example/", 10'000, false).open);
    HandOverAnswer dropped = open("https://b.example/", 10'100, false);
    EXPECT_FALSE(dropped.open);
    EXPECT_TRUE(dropped.report_burst);
    EXPECT_TRUE(open("https://c.example/", 10'200, true).open);
    EXPECT_FALSE(open("https://c.example/", 10'300, true).open);  // the same address opens once
    EXPECT_TRUE(open("http://10.0.0.1/", 11'300, false).open);    // within a second of the last action
    EXPECT_FALSE(open("http://10.0.0.2/", 11'301, false).open);
}

// The first and third cases differ only in the input, which alone turns a drop into an opening.
// The blob, data and file addresses are dropped even after a click.
TEST(Downloads, OnlyAClickedWebAddressGoesToTheBrowser) {
    struct Case {
        const char* address;
        bool input;
        DownloadAnswer answer;
    } cases[] = {
        {"https://duvarel.com/jogar/file.zip", true, DownloadAnswer::to_browser},
        {"http://example.org/x", true, DownloadAnswer::to_browser},
        {"https://duvarel.com/jogar/file.zip", false, DownloadAnswer::drop},
        {"blob:https://duvarel.com/0b0c-11", true, DownloadAnswer::drop},
        {"data:application/octet-stream,abc", true, DownloadAnswer::drop},
        {"file:///etc/passwd", true, DownloadAnswer::drop},
        {"", true, DownloadAnswer::drop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(download_answer(parse_url(c.address), c.input), c.answer) << c.address;
}

TEST(Permissions, PointerLockFullScreenAndTheScreenAwakeOnly) {
    for (int k = 0; k <= static_cast<int>(PermissionKind::unknown) + 1; ++k) {
        auto kind = static_cast<PermissionKind>(k);
        bool expected = kind == PermissionKind::pointer_lock || kind == PermissionKind::fullscreen ||
                        kind == PermissionKind::screen_wake_lock;
        EXPECT_EQ(permission_granted(kind), expected) << permission_kind_name(kind);
    }
    // a page's question by name: whatever it names is refused, the names it cannot use included
    for (const char* name :
         {"notifications", "push", "geolocation", "camera", "microphone", "display-capture", "clipboard-read",
          "clipboard-write", "speaker-selection", "storage-access", "persistent-storage", "midi",
          "fullscreen", "pointer-lock", "Camera", ""}) {
        EXPECT_FALSE(permission_granted(permission_kind_by_name(name))) << name;
    }
    EXPECT_EQ(permission_kind_by_name("display-capture"), PermissionKind::screen_capture);
    EXPECT_EQ(permission_kind_by_name("push"), PermissionKind::notifications);
    EXPECT_EQ(permission_kind_by_name("screen-wake-lock"), PermissionKind::screen_wake_lock);
    EXPECT_EQ(permission_kind_by_name("fullscreen"), PermissionKind::unknown);
}

// A document that may not stay is left by going back when there is history, and by loading the
// game again when there is none, as the two about:blank cases show.
TEST(ShownDocument, OnlyTheClientsPagesAndTheGameStay) {
    struct Case {
        const char* address;
        bool can_go_back;
        ShownDocumentAction action;
    } cases[] = {
        {"https://duvarel.com/jogar/", true, ShownDocumentAction::keep},
        {"duvarel://localhost/index.html?erro=1", false, ShownDocumentAction::keep},
        {"about:blank", true, ShownDocumentAction::go_back},
        {"about:srcdoc", true, ShownDocumentAction::go_back},
        {"about:blank", false, ShownDocumentAction::reload_game},
        {"blob:https://duvarel.com/0b0c-11", true, ShownDocumentAction::go_back},
        {"http://duvarel.localhost:8080/", false, ShownDocumentAction::reload_game},
        {"", false, ShownDocumentAction::reload_game},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_document_action(parse_url(c.address), kHosts, "/jogar/", c.can_go_back), c.action)
            << c.address;
    }
}

// The plain start page and erro=1 pass without being asked for. Other notices pass only if
// client_load holds that same address. The parameter's name is compared after decoding, since
// e%72ro is erro, and a harmless first erro does not hide a second one.
TEST(ShownDocument, NoticesOfTheStartPageOnlyWhenTheClientShowsThem) {
    struct Case {
        const char* address;
        const char* client_load;
        bool allowed;
    } cases[] = {
        {"duvarel://localhost/index.html", "", true},
        {"duvarel://localhost/index.html?erro=1", "", true},
        {"duvarel://localhost/?erro=1#x", "", true},
        {"duvarel://localhost/index.html?erro=certificado", "", false},
        {"duvarel://localhost/index.html?erro=resposta", "", false},
        {"duvarel://localhost/index.html?e%72ro=certificado", "", false},
        {"duvarel://localhost/index.html?erro=1&erro=certificado", "", false},
        {"duvarel://localhost/index.html?erro=certificado", "duvarel://localhost/index.html?erro=certificado",
         true},
        {"https://duvarel.com/jogar/?erro=certificado", "", true},  // not the client's page
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_page_allowed(*parse_url(c.address), c.client_load), c.allowed) << c.address;
    }
}

TEST(ShownDocument, OfTheClientsSchemeOnlyTheStartPage) {
    struct Case {
        const char* address;
        bool shown;
    } cases[] = {
        {"duvarel://localhost/index.html", true},
        {"duvarel://localhost/index.html?erro=1", true},
        {"duvarel://localhost/?erro=certificado", true},  // a notice: local_page_allowed decides
        {"duvarel://localhost", true},
        {"duvarel://localhost/config.js", false},
        {"duvarel://localhost/splash.js", false},
        {"duvarel://localhost/logo.png", false},
        {"duvarel://localhost/%2e%2e/%2e%2e/etc/passwd", false},
        {"duvarel://localhost/nada/", false},
        {"duvarel://localhost/index.html/", false},
        {"duvarel://localhost/index", false},
        {"duvarel://outro/index.html", false},
        {"https://duvarel.com/jogar/index.html", false},  // not the client's page: another rule's
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_start_page_document(*parse_url(c.address)), c.shown) << c.address;
}

TEST(Cookies, PastTheBoundGoTheLastSeenFirst) {
    auto many = [](const char* domain, std::size_t n, std::uint64_t first_seen) {
        std::vector<CookieFacts> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back({domain, 100, first_seen + i});
        return out;
    };
    auto indexes = [](std::size_t from, std::size_t to) {
        std::vector<std::size_t> out;
        for (std::size_t i = from; i < to; ++i) out.push_back(i);
        return out;
    };
    auto joined = [](std::vector<CookieFacts> a, const std::vector<CookieFacts>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<CookieFacts> newest_first = many("a.com", kCookiesPerHost + 1, 10);
    std::reverse(newest_first.begin(), newest_first.end());
    struct Case {
        const char* name;
        std::vector<CookieFacts> cookies;
        std::vector<std::size_t> dropped;
    } cases[] = {
        {"at the bound", many("duvarel.com", kCookiesPerHost, 0), {}},
        {"past it: the last seen go", many("duvarel.com", kCookiesPerHost + 20, 0),
         indexes(kCookiesPerHost, kCookiesPerHost + 20)},
        // the ones seen first stay, wherever they are listed: here the one seen last, listed first, goes
        {"in any order", newest_first, {0}},
        {"the host and its domain cookies count together",
         joined(many(".duvarel.com", 100, 0), many("DUVAREL.com", 100, 100)), indexes(180, 200)},
        {"hosts are bound one by one", joined(many("a.com", 180, 0), many("b.com", 180, 180)), {}},
        {"a cookie too large goes alone",
         {{"a.com", kCookieMostBytes, 0}, {"a.com", kCookieMostBytes + 1, 1}, {"a.com", 10, 2}},
         {1}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(cookies_past_bound(c.cookies), c.dropped) << c.name;
}

// The bound is half the physical memory, capped at 3 GiB. With 6 GiB + 2 bytes the half is 3 GiB +
// 1, the first value that the cap cuts.
TEST(PageMemory, HalfTheMachineAtMostThreeGiB) {
    constexpr std::uint64_t GiB = 1ull << 30;
    const struct {
        std::uint64_t physical, bound;
    } cases[] = {
        {0, 3 * GiB},        // not known: the most
        {2 * GiB, 1 * GiB},  // a small machine keeps half for itself
        {6 * GiB, 3 * GiB},  // exactly at the most
        {6 * GiB + 2, 3 * GiB}, {64 * GiB, 3 * GiB},
    };
    for (const auto& c : cases) EXPECT_EQ(page_memory_bound(c.physical), c.bound) << c.physical;
}

TEST(Containment, MemoryLooksQuickenNearTheBound) {
    constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
    struct Case {
        std::uint64_t resident;
        unsigned ms;
    } cases[] = {
        {0, kPageMemoryLookMostMs},  // far below a bound past the fastest page's reach in the longest wait
        {200 * MiB, 2804},           // an idle game under 3 GiB: the fastest page needs this long
        {2 * GiB, 1000},
        {3 * GiB - 100 * MiB, kPageMemoryLookLeastMs},  // near it: the least wait
        {3 * GiB, kPageMemoryLookLeastMs},
        {5 * GiB, kPageMemoryLookLeastMs},  // past it (it is being ended)
    };
    std::uint64_t bound = 3 * GiB;
    for (const auto& c : cases) {
        std::uint64_t far_bound = c.resident == 0 ? 64 * GiB : bound;
        EXPECT_EQ(next_page_memory_look_ms(c.resident, far_bound), c.ms) << c.resident;
    }
    // the promise: a page at half a GiB a second is seen past the bound within one least wait of it
    double t = 0, resident = 200.0 * MiB;
    while (resident <= static_cast<double>(bound)) {
        double wait = next_page_memory_look_ms(static_cast<std::uint64_t>(resident), bound) / 1000.0;
        t += wait;
        resident += wait * 0.5 * GiB;
    }
    EXPECT_LE(resident - static_cast<double>(bound), 0.5 * GiB * kPageMemoryLookLeastMs / 1000.0 + 1);
    EXPECT_LT(t, 7.0);
}

}  // namespace
}  // namespace duvarel
