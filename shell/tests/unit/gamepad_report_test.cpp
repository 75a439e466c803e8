#include "lib/core/gamepad_report.h"

#include <gtest/gtest.h>

namespace duvarel {
namespace {

TEST(GamepadReport, AxesAndHatsFromTheirLogicalRanges) {
    struct Case {
        HidValue value;
        double position;
    };
    const Case axes[] = {
        {{kHidAxisX, 0, 8, 0, 255}, -1},
        {{kHidAxisX, 255, 8, 0, 255}, 1},
        {{kHidAxisX, 0x8000, 16, -32768, 32767}, -1},  // signed: the sign bit read as such
        {{kHidAxisX, 0x7FFF, 16, -32768, 32767}, 1},
        {{kHidAxisX, 0xFFFF, 16, -32768, 32767}, -1.0 + 32767.0 / 65535 * 2},  // -1, just below the centre
        {{kHidAxisX, 0xFFFF, 16, 0, -1}, 1},                                   // 0..65535 written as 0..-1
        {{kHidAxisX, 0, 16, 0, -1}, -1},
        {{kHidAxisX, 1000, 10, 0, 255}, 1},  // beyond the range: held at its end
        {{kHidAxisX, 7, 8, 5, 5}, 0},        // nothing in the range
        {{kHidAxisX, 0, 8, -5, -10}, 0},     // a signed range upside down
    };
    for (const Case& c : axes) {
        EXPECT_DOUBLE_EQ(hid_axis_position(c.value), c.position)
            << c.value.raw << " in " << c.value.logical_min << ".." << c.value.logical_max;
    }
    struct Hat {
        HidValue value;
        int direction;
    };
    const Hat hats[] = {
        {{kHidHatSwitch, 0, 4, 0, 7}, 1},  {{kHidHatSwitch, 7, 4, 0, 7}, 8},
        {{kHidHatSwitch, 8, 4, 0, 7}, 0},  // the null state: centred
        {{kHidHatSwitch, 15, 4, 0, 7}, 0}, {{kHidHatSwitch, 0, 4, 1, 8}, 0},
        {{kHidHatSwitch, 1, 4, 1, 8}, 1},
    };
    for (const Hat& h : hats) EXPECT_EQ(hid_hat_direction(h.value), h.direction) << h.value.raw;

    GamepadReport report;
    add_hid_value(report, {kHidAxisX + 5, 255, 8, 0, 255});  // Rz
    add_hid_value(report, {kHidHatSwitch, 2, 4, 0, 7});
    add_hid_value(report, {0x36, 255, 8, 0, 255});  // a slider: not the rules' business
    EXPECT_EQ(report.axes[5], 1.0);
    EXPECT_EQ(report.hat, 3);
    EXPECT_FALSE(report.axes[0]);
}

TEST(GamepadReport, OnlyAChangeIntoPlayCounts) {
    using Buttons = std::vector<std::uint16_t>;
    auto with = [](std::optional<Buttons> buttons, std::optional<int> hat, std::optional<double> x) {
        GamepadReport r;
        r.buttons = std::move(buttons);
        r.hat = hat;
        r.axes[0] = x;
        return r;
    };
    struct Step {
        GamepadReport report;
        bool play;
        const char* what;
    };
    const Step steps[] = {
        {with(Buttons{1}, 0, 0.9), false, "the first report: what the device is at, no play"},
        {with(Buttons{1}, 0, 0.9), false, "the same report again"},
        {with(Buttons{}, 0, 0.9), false, "a button let go"},
        {with(Buttons{2}, 0, 0.9), true, "a button pressed"},
        {with(Buttons{2, 3}, 0, 0.9), true, "another pressed while one is held"},
        {with(Buttons{2, 3}, 0, 0.9), false, "both held"},
        {with(Buttons{}, 0, 0.95), false, "the stick a little further out: a drift's worth"},
        {with(Buttons{}, 0, 0.02), true, "back to rest: a quarter of its travel and more"},
        {with(Buttons{}, 0, -0.1), false, "drift around the rest"},
        {with(Buttons{}, 3, -0.1), true, "the d-pad pushed"},
        {with(Buttons{}, 3, -0.1), false, "held"},
        {with(Buttons{}, 4, -0.1), true, "turned"},
        {with(Buttons{}, 0, -0.1), false, "let go"},
        {with(std::nullopt, std::nullopt, -0.6), true, "a report of the sticks alone"},
        {with(Buttons{}, 0, -0.6), false, "one of the buttons alone: nothing it carries changed"},
    };
    GamepadState state;
    for (const Step& s : steps) EXPECT_EQ(take_gamepad_report(state, s.report), s.play) << s.what;

    // a report without buttons leaves the buttons held as they were: no press when they come again
    GamepadState held;
    take_gamepad_report(held, with(Buttons{5}, std::nullopt, std::nullopt));
    EXPECT_FALSE(take_gamepad_report(held, with(std::nullopt, std::nullopt, 0.1)));
    EXPECT_FALSE(take_gamepad_report(held, with(Buttons{5}, std::nullopt, std::nullopt)));
}

}  // namespace
}  // namespace duvarel
