/*
 * Background colour texts are read as pairs of hex digits after leading "#" signs; missing or
 * unreadable pairs give 0, further pairs are ignored and alpha is 255.
 */
#include <gtest/gtest.h>

#include "lib/core/color.h"

namespace duvarel {
namespace {

// In "#FFa0C" the lone C is no pair, so blue is 0. In "#+f+f+f" each "+f" reads as 15.
TEST(BackgroundColor, ReadsEveryForm) {
    struct Case {
        const char* text;
        Rgba expected;
    } cases[] = {
        {"#100808", {16, 8, 8, 255}},
        {"100808", {16, 8, 8, 255}},
        {"##100808", {16, 8, 8, 255}},
        {"#10", {16, 0, 0, 255}},
        {"", {0, 0, 0, 255}},
        {"#zz0808", {0, 8, 8, 255}},
        {"#10080880", {16, 8, 8, 255}},
        {"#+f+f+f", {15, 15, 15, 255}},
        {"#FFa0C", {255, 160, 0, 255}},
        {"#1\xC3\xA9"
         "0808",
         {0, 0, 128, 255}},  // pairs that cut "é" read as 00
        {"#++0808", {0, 8, 8, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_background_color(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace duvarel
