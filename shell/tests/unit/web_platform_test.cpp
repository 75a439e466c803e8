#include "lib/core/web_platform.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/core/accelerator.h"

namespace duvarel {
namespace {

TEST(KeepAwake, OnlyForAWindowSeenInFullScreenOrUnderAGamepad) {
    struct Case {
        IdleState state;
        bool awake;
    };
    const Case cases[] = {
        {{.window_visible = true, .fullscreen = false, .gamepad_in_use = false}, false},
        {{.window_visible = true, .fullscreen = true, .gamepad_in_use = false}, true},
        {{.window_visible = true, .fullscreen = false, .gamepad_in_use = true}, true},
        {{.window_visible = true, .fullscreen = true, .gamepad_in_use = true}, true},
        // minimized (or not yet shown): never, whatever else holds
        {{.window_visible = false, .fullscreen = true, .gamepad_in_use = false}, false},
        {{.window_visible = false, .fullscreen = false, .gamepad_in_use = true}, false},
        {{.window_visible = false, .fullscreen = true, .gamepad_in_use = true}, false},
        {{}, false},  // the window closed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keep_screen_awake(c.state), c.awake)
            << c.state.window_visible << c.state.fullscreen << c.state.gamepad_in_use;
    }
    EXPECT_TRUE(grant_wake_lock(true));
    EXPECT_FALSE(grant_wake_lock(false));
}

TEST(KeepAwake, AGamepadCountsAsInUseForFiveMinutesAfterPlay) {
    struct Input {
        GamepadInput input;
        double value;
        bool play;
    };
    const Input inputs[] = {
        {GamepadInput::button_press, 1, true},
        {GamepadInput::hat, -1, true},
        {GamepadInput::hat, 1, true},
        {GamepadInput::hat, 0, false},  // the d-pad let go
    };
    for (const Input& i : inputs) {
        EXPECT_EQ(gamepad_input_is_play(i.input, i.value), i.play)
            << static_cast<int>(i.input) << " " << i.value;
    }

    // an axis's positions in the order they come, and which of them are play
    struct Axis {
        const char* what;
        std::vector<double> positions;
        std::vector<bool> play;
    };
    const Axis axes[] = {
        {"a stick pushed and let go", {0, 0.3, 0.6, 1, 0.1, 0}, {false, false, true, false, true, false}},
        {"a stick drifting at rest", {0.02, -0.2, 0.25, -0.24, 0.2}, {false, false, false, false, false}},
        {"a trigger at rest, which reads -1",
         {-1, -0.9, -0.55, -1, -0.4, 1},
         {false, false, false, false, true, true}},
        {"first seen far out: only its place", {1, 0.8, 0.6, 0}, {false, false, false, true}},
        {"moved slowly, a step at a time",
         {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
         {false, false, false, false, false, true, false}},
    };
    for (const Axis& a : axes) {
        GamepadAxis axis;
        std::vector<bool> play;
        for (double position : a.positions) play.push_back(gamepad_axis_is_play(axis, position));
        EXPECT_EQ(play, a.play) << a.what;
    }

    constexpr std::int64_t minute = 60 * 1000;
    struct Use {
        std::int64_t since_play_ms;
        std::int64_t left_ms;
    };
    const Use uses[] = {
        {0, 5 * minute},  {4 * minute, minute},  {5 * minute - 1, 1}, {5 * minute, 0},
        {60 * minute, 0}, {-minute, 5 * minute},  // the clock went back: in use, for no more than the bound
    };
    const std::int64_t last = 1'000'000'000;
    for (const Use& u : uses) {
        EXPECT_EQ(gamepad_use_left_ms(last, last + u.since_play_ms), u.left_ms) << u.since_play_ms;
    }
    EXPECT_EQ(gamepad_use_left_ms(last, last + 400, 1000), 600);  // a test's shorter bound
}

TEST(CapabilityLine, SaysWhatTheGameGetsAndWhatIsAbsent) {
    Capabilities c{.engine = "WebKitGTK 2.50.6",
                   .threads = true,
                   .media_decoders = true,
                   .av1_decoder = false,
                   .webgl_in_workers = true,
                   .storage_estimate = true};
    EXPECT_EQ(capability_line(c),
              "recursos da página: WebKitGTK 2.50.6; threads on; media AAC/H.264/MP3 on, AV1 off; WebGL in "
              "workers on; storage estimate on; WebRTC absent; WebGPU absent");
    c.threads = false;
    EXPECT_NE(capability_line(c).find("; threads off;"), std::string::npos);
}

TEST(CapabilityLine, AnEngineThatGivesTheFeaturesItselfIsNamedForEach) {
    // what the client neither turned on nor read back is not said to be on, off or absent
    Capabilities c{.engine = "WebView2 131.0.2903.70", .threads = true, .engine_own = "WebView2"};
    EXPECT_EQ(capability_line(c),
              "recursos da página: WebView2 131.0.2903.70; threads WebView2's own; media WebView2's own; "
              "WebGL in workers WebView2's own; storage estimate WebView2's own; WebRTC WebView2's own; "
              "WebGPU WebView2's own");
    c.gpu_off = true;  // the engine told to draw without the GPU
    EXPECT_TRUE(capability_line(c).ends_with("; WebGPU WebView2's own; GPU off"));
}

TEST(PageKeys, EscAndFAsThePageWouldHaveSeenThem) {
    std::string down = page_key_script({.down = true, .virtual_key = kVirtualKeyEscape});
    EXPECT_NE(
        down.find("new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', keyCode: 27, which: 27,"),
        std::string::npos)
        << down;
    std::string held = page_key_script({.down = true, .virtual_key = kVirtualKeyEscape, .repeat = true});
    EXPECT_NE(held.find("repeat: true"), std::string::npos);
    std::string up =
        page_key_script({.down = false, .virtual_key = kVirtualKeyF, .shift = true, .ctrl = true});
    EXPECT_NE(
        up.find("'keyup', {key: 'F', code: 'KeyF', keyCode: 70, which: 70, shiftKey: true, ctrlKey: true,"
                " altKey: false"),
        std::string::npos)
        << up;
    EXPECT_EQ(page_key_script({.virtual_key = 65}), "");  // no other key
}

}  // namespace
}  // namespace duvarel
