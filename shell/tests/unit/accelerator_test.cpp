#include <gtest/gtest.h>

#include <optional>

#include "lib/core/accelerator.h"

namespace duvarel {
namespace {

TEST(Accelerator, AltEnterTogglesFullScreen) {
    EXPECT_TRUE(is_fullscreen_toggle(2, 13));
    EXPECT_TRUE(is_fullscreen_toggle(0, 122));   // F11
    EXPECT_FALSE(is_fullscreen_toggle(2, 122));  // Alt+F11 belongs to the window manager
    EXPECT_FALSE(is_fullscreen_toggle(0, 13));   // Enter without Alt
    EXPECT_FALSE(is_fullscreen_toggle(2, 65));   // Alt+A
    EXPECT_FALSE(fullscreen_after_toggle(true));
    EXPECT_TRUE(fullscreen_after_toggle(false));
    EXPECT_TRUE(fullscreen_after_toggle(std::nullopt));  // unknown state: go full screen
}

TEST(FullscreenKeys, EscAndFAreTheGamesInItsOwnFullScreenOnly) {
    struct Case {
        unsigned key;
        bool page_fullscreen;
        FullscreenKeyRoute route;
    };
    const Case cases[] = {
        {kVirtualKeyEscape, true, FullscreenKeyRoute::to_page_held_leaves},
        {kVirtualKeyF, true, FullscreenKeyRoute::to_page},
        {kVirtualKeyF11, true, FullscreenKeyRoute::as_usual},
        {kVirtualKeyEnter, true, FullscreenKeyRoute::as_usual},
        // the window's own full screen, or none: every key as usual
        {kVirtualKeyEscape, false, FullscreenKeyRoute::as_usual},
        {kVirtualKeyF, false, FullscreenKeyRoute::as_usual},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fullscreen_key_route(c.key, c.page_fullscreen), c.route)
            << c.key << " " << c.page_fullscreen;
    }
}

}  // namespace
}  // namespace duvarel
