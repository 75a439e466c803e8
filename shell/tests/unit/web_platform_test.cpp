#include "lib/core/web_platform.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace duvarel
