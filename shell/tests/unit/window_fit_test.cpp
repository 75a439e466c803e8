/*
 * Checks that the window's minimum size shrinks until the window with its frame fits the monitor's
 * work area, and never falls below 1x1.
 */
#include <gtest/gtest.h>

#include "lib/core/window_fit.h"

namespace duvarel {
namespace {

TEST(WindowFit, MinimumNeverExceedsTheWorkArea) {
    struct Case {
        const char* name;
        MonitorArea monitor;
        Size frame;
        Size expected;
    } cases[] = {
        {"large screen: as configured", {0, 0, 1920, 1080, 0, 40, 1920, 1040}, {2, 30}, {800, 600}},
        {"1024x600 without panels: the title bar's height comes off", {0, 0, 1024, 600}, {2, 30}, {800, 570}},
        {"a panel takes part of the height", {0, 0, 1024, 600, 0, 0, 1024, 568}, {2, 30}, {800, 538}},
        {"narrow portrait screen", {1920, 0, 600, 1024, 1920, 0, 600, 1000}, {10, 30}, {590, 600}},
        {"a frame larger than the screen", {0, 0, 640, 480}, {700, 500}, {1, 1}},
        {"no frame (Wayland, or before the window manager has framed it)",
         {0, 0, 1024, 600},
         {0, 0},
         {800, 600}},
    };
    for (const Case& c : cases) {
        // The frame comes off the work area first: 568 - 30 leaves 538, below the configured 600,
        // so 538 is used. Where no work area is given, the whole monitor counts: 600 - 30 = 570.
        Size got = fitted_minimum_size({800, 600}, c.monitor, c.frame);
        EXPECT_EQ(got.width, c.expected.width) << c.name;
        EXPECT_EQ(got.height, c.expected.height) << c.name;
    }
}

}  // namespace
}  // namespace duvarel
