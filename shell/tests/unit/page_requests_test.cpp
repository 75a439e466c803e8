#include "lib/core/page_requests.h"

#include <gtest/gtest.h>

namespace duvarel {
namespace {

using Action = PageRequestAction;

// What the page process's guard does with each request the engine lets it see.
TEST(PageRequests, TheGuardsDecisions) {
    const GuardRules game{{"duvarel.com"}, "/jogar/"};
    const GuardRules local_game{{"localhost"}, "/jogar/"};  // a test build's game lives on the loopback
    constexpr std::string_view kPage = "https://duvarel.com/jogar/";
    struct Case {
        const char* name;
        const GuardRules& rules;
        DocumentRequest request;
        Action action;
        std::optional<std::string> refused;
        bool secure_game = false;
    } cases[] = {
        {"the game's document", game, {kPage, "document", kPage, {}}, Action::send, {}, true},
        {"the start page", game, {"duvarel://localhost/index.html", "document", "", {}}, Action::send, {}},
        {"an outside document",
         game,
         {"https://example.org/", "document", kPage, {}},
         Action::send_to_blocked,
         "https://example.org/"},
        {"an outside document by a redirect",
         game,
         {"https://example.org/", "document", kPage, "https://duvarel.com/jogar/sair"},
         Action::cancel,
         "https://example.org/"},
        {"a document on the player's network",
         game,
         {"http://192.168.0.1/", "document", kPage, {}},
         Action::send_to_blocked,
         "http://192.168.0.1/"},
        {"an empty document", game, {"about:blank", "document", kPage, {}}, Action::send_to_blocked, {}},
        {"a document with no fetch metadata",
         game,
         {"http://10.0.0.1/", {}, "http://10.0.0.1/", {}},
         Action::send_to_blocked,
         "http://10.0.0.1/"},
        {"an outside image", game, {"https://cdn.example/a.png", "image", kPage, {}}, Action::send, {}},
        {"an image on the player's network",
         game,
         {"http://10.0.0.1/a.png", "image", kPage, {}},
         Action::cancel,
         {}},
        {"an image redirected to the loopback",
         game,
         {"https://127.0.0.1/a.png", "image", kPage, "https://duvarel.com/jogar/para"},
         Action::cancel,
         {}},
        {"an outside frame", game, {"https://example.org/", "iframe", kPage, {}}, Action::send, {}},
        {"a frame on the loopback", game, {"https://[::1]/", "iframe", kPage, {}}, Action::cancel, {}},
        {"a request with no fetch metadata",
         game,
         {"http://172.16.0.1/x", {}, kPage, {}},
         Action::cancel,
         {}},
        {"the game's own host on the loopback",
         local_game,
         {"https://localhost:48443/jogar/a.png", "image", "https://localhost:48443/jogar/", {}},
         Action::send,
         {}},
        {"another port of the loopback",
         local_game,
         {"https://127.0.0.1:631/", "image", "https://localhost:48443/jogar/", {}},
         Action::cancel,
         {}},
    };
    for (const Case& c : cases) {
        PageRequestDecision decision = decide_page_request(c.request, c.rules);
        EXPECT_EQ(decision.action, c.action) << c.name;
        EXPECT_EQ(decision.refused_address, c.refused) << c.name;
        EXPECT_EQ(decision.secure_game_document, c.secure_game) << c.name;
    }
}

// What the network guard keeps of a name's answer: only the game's hosts may resolve to the
// player's machine or network.
TEST(PageRequests, LocalAnswersOfANameAreDropped) {
    const std::vector<std::string> hosts = {"duvarel.com"};
    struct Case {
        const char* name;
        const char* address;  // as GIO writes it
        bool kept;
    } cases[] = {
        {"localhost.localdomain", "127.0.0.1", false},
        {"servico.example", "10.1.2.3", false},
        {"servico.example", "192.168.255.255", false},
        {"servico.example", "::1", false},
        {"servico.example", "fd00::5", false},
        {"servico.example", "::ffff:10.1.2.3", false},
        {"servico.example", "0.0.0.0", false},
        {"cdn.example", "93.184.216.34", true},
        {"cdn.example", "2606:4700::1111", true},
        {"duvarel.com", "127.0.0.1", true},
        {"DUVAREL.COM", "10.0.0.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(may_connect_to_answer(c.name, c.address, hosts), c.kept) << c.name << " " << c.address;
}

}  // namespace
}  // namespace duvarel
