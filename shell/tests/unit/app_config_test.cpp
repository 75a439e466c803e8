#include <gtest/gtest.h>

#include <string>

#include "config/app_config.h"
#include "config/embedded_config.h"

namespace duvarel {
namespace {

// A valid file with every field; tests edit it with plain text replacements.
const std::string kValid = R"({
  "productName": "Duvarel",
  "version": "1.0.0", "gameUrl": "https://duvarel.com/jogar/",
  "gamePath": "/jogar/",
  "allowedHosts": ["duvarel.com", "www.duvarel.com"],
  "window": {
    "width": 1280,
    "height": 800,
    "minWidth": 800,
    "minHeight": 600,
    "startMaximized": true,
    "startFullscreen": false,
    "background": "#100808"
  },
  "updater": { "enabled": true, "endpoint": "https://x/" }
})";

// Replaces the first occurrence only, in a copy, so the shared sample stays as it was. EXPECT_NE
// does not stop the test: when the text is missing, replace gets npos and throws
// std::out_of_range, which ends it. An empty search text is found at 0 and changes nothing.
std::string with(std::string text, const std::string& from, const std::string& to) {
    auto pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    return text.replace(pos, from.size(), to);
}

TEST(AppConfig, ShippedFileParses) {
    auto config = parse_app_config(embedded_config_text());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->productName, "Duvarel");
    EXPECT_EQ(config->gameUrl, "https://duvarel.com/jogar/");
    EXPECT_EQ(config->gamePath, "/jogar/");
    EXPECT_EQ(config->allowedHosts, (std::vector<std::string>{"duvarel.com", "www.duvarel.com"}));
    EXPECT_EQ(config->window.width, 1280);
    EXPECT_EQ(config->window.minHeight, 600);
    EXPECT_TRUE(config->window.startMaximized);
    EXPECT_FALSE(config->window.startFullscreen);
    EXPECT_EQ(config->window.background, "#100808");
    EXPECT_TRUE(config->updater.enabled);
    EXPECT_FALSE(config->webPlatform.threads);  // the game needs no threads yet
    EXPECT_EQ(load_app_config().allowedHosts, config->allowedHosts);
}

TEST(AppConfig, IntegerAndFractionalSizesAreTheSame) {
    auto a = parse_app_config(kValid);
    auto b = parse_app_config(with(kValid, "1280", "1280.0"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->window.width, b->window.width);
}

// One unknown key goes into each of the three objects: the top level, window and updater. The
// first holds a nested array and a null, so a whole value has to be skipped, not just one token.
TEST(AppConfig, UnknownKeysAreSkippedAtEveryLevel) {
    std::string text = with(kValid, "\"gamePath\"", "\"extra\": {\"a\": [1, null]}, \"gamePath\"");
    text = with(text, "\"width\"", "\"zoom\": true, \"width\"");
    text = with(text, "\"enabled\"", "\"channel\": \"beta\", \"enabled\"");
    auto config = parse_app_config(text);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->gamePath, "/jogar/");
}

TEST(AppConfig, WebPlatformSwitchesAreOffUnlessTheFileTurnsThemOn) {
    const std::pair<std::string, bool> cases[] = {
        {kValid, false},
        {with(kValid, "\"updater\"", "\"webPlatform\": {}, \"updater\""), false},
        {with(kValid, "\"updater\"", "\"webPlatform\": {\"threads\": false}, \"updater\""), false},
        {with(kValid, "\"updater\"", "\"webPlatform\": {\"threads\": true}, \"updater\""), true},
    };
    for (const auto& [text, threads] : cases) {
        auto config = parse_app_config(text);
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->webPlatform.threads, threads) << text;
    }
}

struct BadCase {
    const char* name;
    std::string text;
    std::string error;
};

TEST(AppConfig, BadFilesNameTheProblemWithItsPosition) {
    const BadCase cases[] = {
        {"missing enabled", with(kValid, "\"enabled\": true, ", ""),
         "missing field `enabled` at line 15 column 41"},
        {"missing productName", with(kValid, "\"productName\": \"Duvarel\",", ""),
         "missing field `productName` at line 16 column 1"},
        {"string for boolean", with(kValid, "\"startMaximized\": true", "\"startMaximized\": \"true\""),
         "invalid type: string \"true\", expected a boolean at line 11 column 28"},
        {"number as text", with(kValid, "\"height\": 800", "\"height\": \"800\""),
         "invalid type: string \"800\", expected f64 at line 8 column 19"},
        {"window not an object", with(with(kValid, "\"window\": {", "\"window\": [1], \"w\": {"), "", ""),
         "invalid type: sequence, expected struct WindowConfig at line 6 column 13"},
        {"host not text", with(kValid, "\"www.duvarel.com\"", "7"),
         "invalid type: integer `7`, expected a string at line 5 column 36"},
        {"threads as text",
         with(kValid, "\"updater\"", "\"webPlatform\": {\"threads\": \"yes\"}, \"updater\""),
         "invalid type: string \"yes\", expected a boolean at line 15 column 34"},
        {"webPlatform not an object", with(kValid, "\"updater\"", "\"webPlatform\": true, \"updater\""),
         "invalid type: boolean `true`, expected struct WebPlatformConfig at line 15 column 21"},
        {"duplicate key", with(kValid, "\"width\": 1280,", "\"width\": 1280, \"width\": 1,"),
         "duplicate field `width` at line 7 column 30"},
        {"top level not an object", "[]",
         "invalid type: sequence, expected struct AppConfig at line 1 column 1"},
        {"trailing text", kValid + " x",
         "parse error at line 16, column 3: syntax error while parsing value - invalid literal; last read: "
         "'\"https://x/\" }<U+000A>} x'; expected end of input"},
        {"bad literal", with(kValid, "true,", "tru,"),
         "parse error at line 11, column 26: syntax error while parsing value - invalid literal; last read: "
         "'\"startMaximized\": tru,'"},
    };
    for (const BadCase& c : cases) {
        auto config = parse_app_config(c.text);
        if (config) {
            ADD_FAILURE() << c.name << ": accepted";
            continue;
        }
        EXPECT_EQ(config.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace duvarel
