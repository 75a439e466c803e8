#include <gtest/gtest.h>

#include "lib/core/navigation.h"

namespace duvarel {
namespace {

const std::vector<std::string> kHosts = {"duvarel.com", "www.duvarel.com"};

TEST(Navigation, OnlyTheStartPageAndTheGameStayInTheWindow) {
    struct Case {
        const char* address;
        bool allowed;
        bool external;  // handed to the default browser when refused
    } cases[] = {
        {"duvarel://localhost/index.html", true, false},
        {"duvarel://localhost/index.html?erro=1", true, false},
        {"http://duvarel.localhost/index.html", false, true},
        {"https://duvarel.localhost:8080/", false, true},
        {"https://duvarel.com/jogar/", true, true},
        {"https://duvarel.com/jogar/mapa/3?x=1#y", true, true},
        {"https://DUVAREL.COM/jogar/", true, true},
        {"https://WWW.Duvarel.com/jogar/", true, true},
        {"https://duvarel.com:8443/jogar/", true, true},
        {"https://duvarel.com/JOGAR/", false, true},
        {"http://duvarel.com/jogar/", false, true},
        {"https://duvarel.com/", false, true},
        {"https://duvarel.com", false, true},
        {"https://duvarel.com/jogar", false, true},
        {"https://duvarel.com.evil.example/jogar/", false, true},
        {"https://evilduvarel.com/jogar/", false, true},
        {"https://duvarel.com@evil.example/jogar/", false, true},
        {"https://user:pw@duvarel.com/jogar/", true, true},
        {"https://duvarel.com/jogar/../admin", false, true},
        {"https://duvarel.com/jogar/%2e%2e/admin", false, true},
        {"https://duvarel.com/jogar/.%2E/.%2e/x", false, true},
        {"https://duvarel.com/jogar/./mapa", true, true},
        {"https://duvarel.com/jogar/%2e/", true, true},
        {"https://duvarel.com/jogar/..", false, true},
        {"https://duvarel.com\\jogar\\", true, true},
        {"https://evil.example\\@duvarel.com/jogar/", false, true},
        {"https://duvarel.com/jogar%2f../x", false, true},
        {"https://duvarel.com./jogar/", false, true},
        {"  https://duvarel.com/jo\tgar/\n", true, true},
        {"about:blank", false, false},
        {"about:srcdoc", false, false},
        {"about:blank#x", false, false},
        {"ABOUT:blank", false, false},
        {"javascript:alert(1)", false, false},
        {"data:text/html,<h1>x</h1>", false, false},
        {"file:///etc/passwd", false, false},
        {"blob:https://duvarel.com/0b0c-11", false, false},
        {"mailto:a@duvarel.com", false, false},
        {"ftp://duvarel.com/jogar/", false, false},
    };
    for (const Case& c : cases) {
        auto url = parse_url(c.address);
        if (!url) {
            ADD_FAILURE() << c.address << ": not parsed";
            continue;
        }
        EXPECT_EQ(is_navigation_allowed(*url, kHosts, "/jogar/"), c.allowed) << c.address;
        EXPECT_EQ(is_external_web_address(*url), c.external) << c.address;
    }
}

TEST(Navigation, LocalNetworkHosts) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"http://127.0.0.1:631/", true},
        {"http://127.255.0.9/", true},
        {"http://10.0.0.1/", true},
        {"http://172.16.0.1/", true},
        {"http://172.31.255.255/", true},
        {"http://172.32.0.1/", false},
        {"http://172.15.0.1/", false},
        {"http://192.168.1.1/reboot", true},
        {"http://192.169.1.1/", false},
        {"http://169.254.169.254/latest/meta-data/", true},
        {"http://100.64.0.1/", true},
        {"http://100.128.0.1/", false},
        {"http://0.0.0.0:8080/", true},
        {"http://224.0.0.251/", true},
        {"http://255.255.255.255/", true},
        {"http://8.8.8.8/", false},
        {"http://[::1]:8080/", true},
        {"http://[::]/", true},
        {"http://[fe80::1%25eth0]/", true},
        {"http://[fd12:3456::1]/", true},
        {"http://[fc00::1]/", true},
        {"http://[ff02::1]/", true},
        {"http://[::ffff:192.168.0.1]/", true},
        {"http://[::ffff:c0a8:1]/", true},
        {"http://[::ffff:8.8.8.8]/", false},
        {"http://[2001:4860:4860::8888]/", false},
        {"http://[2001:db8::10.0.0.1]/", false},
        {"http://localhost:3000/", true},
        {"http://LocalHost./", true},
        {"http://duvarel.localhost/", true},
        {"http://printer.local/", true},
        {"http://router.lan/", true},
        {"http://nas.home.arpa/", true},
        {"http://api.internal/", true},
        {"http://intranet/", true},
        {"http://2130706433/", true},  // 127.0.0.1 in another form
        {"http://0x7f.1/", true},
        {"http://1.2.3.4.5/", true},
        {"https://cdn.duvarel.com/assets/a.png", false},
        {"https://local.example/", false},
        {"https://example.local.com/", false},
        {"https://localhost.example/", false},
        {"wss://10.1.1.1/socket", true},
        {"ftp://10.1.1.1/", false},  // not a web request
        {"duvarel://localhost/index.html", false},
        {"https://duvarel.com/jogar/", false},
    };
    for (const Case& c : cases) {
        auto url = parse_url(c.address);
        if (!url) {
            ADD_FAILURE() << c.address << ": not parsed";
            continue;
        }
        EXPECT_EQ(reaches_player_network(*url, kHosts), c.local) << c.address;
    }
    // the game's own hosts, wherever they are
    auto game = parse_url("https://localhost:48443/jogar/");
    ASSERT_TRUE(game);
    EXPECT_FALSE(reaches_player_network(*game, {"localhost"}));
    EXPECT_FALSE(reaches_player_network(*game, {"LOCALHOST"}));
    EXPECT_TRUE(is_player_network_host("::1"));
    EXPECT_FALSE(is_player_network_host(""));
}

// Each range of the player's machine and network at its edges: its first and last address inside,
// the neighbours on either side outside.
TEST(Navigation, LocalRangesAtTheirEdges) {
    struct Case {
        const char* host;
        bool local;
    } cases[] = {
        // 0.0.0.0/8, this network
        {"0.0.0.0", true},
        {"0.255.255.255", true},
        {"1.0.0.0", false},
        // 10.0.0.0/8, private
        {"9.255.255.255", false},
        {"10.0.0.0", true},
        {"10.255.255.255", true},
        {"11.0.0.0", false},
        // 100.64.0.0/10, shared
        {"100.63.255.255", false},
        {"100.64.0.0", true},
        {"100.127.255.255", true},
        {"100.128.0.0", false},
        // 127.0.0.0/8, loopback
        {"126.255.255.255", false},
        {"127.0.0.0", true},
        {"127.255.255.255", true},
        {"128.0.0.0", false},
        // 169.254.0.0/16, link-local
        {"169.253.255.255", false},
        {"169.254.0.0", true},
        {"169.254.255.255", true},
        {"169.255.0.0", false},
        // 172.16.0.0/12, private
        {"172.15.255.255", false},
        {"172.16.0.0", true},
        {"172.31.255.255", true},
        {"172.32.0.0", false},
        // 192.168.0.0/16, private
        {"192.167.255.255", false},
        {"192.168.0.0", true},
        {"192.168.255.255", true},
        {"192.169.0.0", false},
        // 224.0.0.0 and above: multicast, reserved, broadcast
        {"223.255.255.255", false},
        {"224.0.0.0", true},
        {"255.255.255.255", true},
        // ::, ::1 and IPv4 within IPv6 (each IPv4 edge as the engine writes it too)
        {"::", true},
        {"::1", true},
        {"::ffff:9.255.255.255", false},
        {"::ffff:10.0.0.0", true},
        {"::ffff:a00:0", true},
        {"::ffff:aff:ffff", true},
        {"::ffff:b00:0", false},
        {"::ffff:100.127.255.255", true},
        {"::ffff:6480:0", false},
        {"::ffff:ac1f:ffff", true},
        {"::ffff:ac20:0", false},
        // fc00::/7, unique local
        {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
        {"fc00::", true},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"fe00::", false},
        // fe80::/10 link-local and fec0::/10 site-local, back to back
        {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
        {"fe80::", true},
        {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"fec0::", true},
        {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        // ff00::/8, multicast
        {"ff00::", true},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        // out on the internet
        {"2001:db8::1", false},
        {"2606:4700::1111", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_player_network_host(c.host), c.local) << c.host;
}

TEST(Navigation, ParsedFormIsWhatTheEngineLoads) {
    auto url = parse_url("https://Duvarel.COM/jogar/a/../b/%2E/c?q=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "duvarel.com");
    EXPECT_EQ(url->path, "/jogar/b/c");
    auto odd = parse_url("HTTPS://evil.example\\@duvarel.com/jogar/");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->scheme, "https");
    EXPECT_EQ(odd->host, "evil.example");
    EXPECT_FALSE(parse_url("not an address"));
    EXPECT_FALSE(parse_url(""));
    EXPECT_EQ(error_page_url(), "duvarel://localhost/index.html?erro=1");
}

// The start page, and the game's view while the start page is in front of it, draw without
// accelerated compositing.
TEST(Navigation, DrawingWayOfEachPage) {
    auto game = parse_url("https://duvarel.com/jogar/");
    auto start = parse_url("duvarel://localhost/index.html?erro=1");
    ASSERT_TRUE(game && start);
    EXPECT_TRUE(draws_accelerated(*game, false));
    EXPECT_FALSE(draws_accelerated(*game, true));  // cheap first frames while covered
    EXPECT_FALSE(draws_accelerated(*start, false));
    EXPECT_FALSE(draws_accelerated(*start, true));
}

}  // namespace
}  // namespace duvarel

namespace duvarel {
namespace {

TEST(Navigation, TellsTheWindowsDocumentFromAFramesRequests) {
    const std::string game = "https://localhost/jogar/";
    struct Case {
        const char* name;
        DocumentRequest request;
        bool top_level;
    } cases[] = {
        {"https document", {"https://pay.example/", "document", game, std::nullopt}, true},
        {"https frame", {"https://pay.example/", "iframe", game, std::nullopt}, false},
        {"old-style frame", {"https://pay.example/", "frame", game, std::nullopt}, false},
        {"a frame's image", {"https://pay.example/a.png", "image", game, std::nullopt}, false},
        {"http: the page's provisional address",
         {"http://example.com/", std::nullopt, "http://example.com/", std::nullopt},
         true},
        {"http frame", {"http://example.com/", std::nullopt, game, std::nullopt}, false},
        {"redirect of the window",
         {"http://example.com/", std::nullopt, game, "https://localhost/jogar/"},
         true},
        {"redirect of a frame", {"http://example.com/", std::nullopt, game, "https://frame.example/"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_top_level_document_request(c.request), c.top_level) << c.name;
}

}  // namespace
}  // namespace duvarel
