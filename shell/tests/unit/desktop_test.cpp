#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/command_line.h"
#include "lib/core/containment.h"
#include "lib/core/desktop.h"
#include "lib/core/game_mode.h"
#include "lib/core/text_scale.h"
#include "lib/updater/update_switch.h"

namespace duvarel {
namespace {

TEST(Desktop, PageLanguageAndRendererFallback) {
    for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", ""})
        EXPECT_TRUE(is_untranslated_locale(name)) << name;
    for (const char* name : {"pt_BR.UTF-8", "en_US", "pt", "Cy"})
        EXPECT_FALSE(is_untranslated_locale(name)) << name;
    EXPECT_TRUE(use_dmabuf_fallback(true, false, false));  // the player's switch
    EXPECT_TRUE(use_dmabuf_fallback(false, true, false));  // NVIDIA's driver
    EXPECT_FALSE(use_dmabuf_fallback(false, false, false));
    EXPECT_FALSE(use_dmabuf_fallback(true, true, true));  // the engine's variable as the player set it
}

TEST(Desktop, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        CommandAction action;
        std::string option;
    };
    const Case cases[] = {
        {{}, CommandAction::run, ""},
        {{"coisa", "https://duvarel.com/"}, CommandAction::run, ""},  // words a launcher passes
        {{"--version"}, CommandAction::print_version, "--version"},
        {{"-V"}, CommandAction::print_version, "-V"},
        {{"--help"}, CommandAction::print_help, "--help"},
        {{"-h", "--version"}, CommandAction::print_help, "-h"},  // the first option decides
        {{"coisa", "--help"}, CommandAction::print_help, "--help"},
        {{"--qualquer", "coisa"}, CommandAction::unknown_option, "--qualquer"},
        {{"--version=2"}, CommandAction::unknown_option, "--version=2"},
        {{"-"}, CommandAction::run, ""},             // no option: a word
        {{"--", "--help"}, CommandAction::run, ""},  // past "--" nothing is an option
        {{"--apt-upgrade", "x"},
         CommandAction::unknown_option,
         "--apt-upgrade"},  // a refused upgrade request
    };
    for (const Case& c : cases) {
        CommandLine line = parse_command_line(c.args);
        std::string args;
        for (const std::string& a : c.args) args += a + " ";
        EXPECT_EQ(line.action, c.action) << args;
        if (c.action != CommandAction::run) {
            EXPECT_EQ(line.option, c.option) << args;
        }
    }
    EXPECT_EQ(version_text("Duvarel", "1.2.3"), "Duvarel 1.2.3\n");
    std::string help = help_text("duvarel");
    for (const char* name : {"--version", "--help", kNoDmabufSwitch, kNoDmabufSwitchAlias, kNoUpdateVariable})
        EXPECT_NE(help.find(name), std::string::npos) << name;
    std::string unknown = unknown_option_text("duvarel", "--x");
    EXPECT_EQ(unknown.find('\n'), unknown.size() - 1);  // one line
    EXPECT_NE(unknown.find("--x"), std::string::npos);
}

TEST(Desktop, GameModeSession) {
    struct Case {
        const char* desktop;
        const char* deck;
        const char* gamepad_ui;
        bool game_mode;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {"GNOME", nullptr, nullptr, false},
        {"gamescope", nullptr, nullptr, true},
        {"KDE:gamescope", nullptr, nullptr, true},  // a list
        {"Gamescope", nullptr, nullptr, true},
        {"gamescopey", nullptr, nullptr, false},
        {"", "1", nullptr, true},
        {"KDE", nullptr, "1", true},
        {"KDE", "0", "", false},
        {nullptr, "yes", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_game_mode_session({c.desktop, c.deck, c.gamepad_ui}), c.game_mode)
            << (c.desktop ? c.desktop : "-") << " " << (c.deck ? c.deck : "-") << " "
            << (c.gamepad_ui ? c.gamepad_ui : "-");
    }
}

TEST(Desktop, OnScreenKeyboardFollowsThePlayersInputIntoATextField) {
    struct Case {
        FocusedElement element;
        bool text_field;
    };
    const Case cases[] = {
        {{"input", "text"}, true},
        {{"INPUT", "Search"}, true},
        {{"input", "password"}, true},
        {{"input", "email"}, true},
        {{"input", "number"}, true},
        {{"input", "whatever"}, true},
        {{"input", ""}, true},
        {{"textarea", ""}, true},
        {{"div", "", true}, true},
        {{"input", "checkbox"}, false},
        {{"input", "range"}, false},
        {{"input", "submit"}, false},
        {{"input", "file"}, false},
        {{"button", "submit"}, false},
        {{"div", ""}, false},
        {{"input", "text", false, true}, false},  // read only or disabled
        {{"textarea", "", false, true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_text_field(c.element), c.text_field) << c.element.tag << " " << c.element.type;

    FocusedElement field{"input", "text"};
    KeyboardState state;
    EXPECT_FALSE(raise_keyboard(state, field, 1000));  // the page moved the focus by itself
    note_keyboard_input(state, 1000);
    EXPECT_FALSE(raise_keyboard(state, {"input", "checkbox"}, 1010));
    EXPECT_TRUE(raise_keyboard(state, field, 1020));
    EXPECT_FALSE(raise_keyboard(state, field, 1030));  // once for one input
    note_keyboard_input(state, 5000);
    EXPECT_FALSE(raise_keyboard(state, field, 5000 + kPlayerInputMs + 1));  // too long after it
    note_keyboard_input(state, 9000);
    EXPECT_TRUE(raise_keyboard(state, field, 9000 + kPlayerInputMs));
}

TEST(Desktop, TextScalingBecomesTheBoundedPageZoom) {
    struct Case {
        std::optional<double> factor;
        std::optional<double> dpi;
        double zoom;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1.0},
        {1.25, std::nullopt, 1.25},
        {1.5, 192, 1.5},           // GNOME's factor first
        {std::nullopt, 144, 1.5},  // else Xft.dpi over 96
        {std::nullopt, 96, 1.0},
        {0.8, std::nullopt, 1.0},  // smaller text: the page stays at 1
        {std::nullopt, 72, 1.0},
        {3.0, std::nullopt, 2.0},  // bounded: the game still fits its window
        {std::nullopt, 384, 2.0},
        {0.0, 120, 1.25},  // an unusable factor gives way to Xft.dpi
        {nan, std::nullopt, 1.0},
        {-2.0, -96, 1.0},
        {std::numeric_limits<double>::infinity(), std::nullopt, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(page_zoom_for_text_scale(c.factor, c.dpi), c.zoom)
            << c.factor.value_or(-1) << " " << c.dpi.value_or(-1);
    }
    // what the view is given on top of the engine's own Xft.dpi zoom
    EXPECT_DOUBLE_EQ(view_zoom_level(1.5, 144), 1.0);
    EXPECT_DOUBLE_EQ(view_zoom_level(1.5, std::nullopt), 1.5);
    EXPECT_DOUBLE_EQ(view_zoom_level(2.0, 288), 2.0 / 3.0);  // bounded: the engine's 3 brought down
    EXPECT_DOUBLE_EQ(view_zoom_level(1.0, 72), 4.0 / 3.0);   // and a small one brought up
    EXPECT_DOUBLE_EQ(view_zoom_level(1.25, 0), 1.25);
}

}  // namespace
}  // namespace duvarel
