// The palette as terminals of each colour depth show it.
#include <gtest/gtest.h>

#include "tui/TerminalColors.h"

namespace {

TEST(TerminalColorsTest, DepthFollowsWhatTheTerminalOffers) {
    EXPECT_EQ(colorDepthFor(false, 256), ColorDepth::None);
    EXPECT_EQ(colorDepthFor(true, 0), ColorDepth::None);
    EXPECT_EQ(colorDepthFor(true, 8), ColorDepth::Basic8);
    EXPECT_EQ(colorDepthFor(true, 16), ColorDepth::Basic8);
    EXPECT_EQ(colorDepthFor(true, 256), ColorDepth::Table256);
    EXPECT_EQ(colorDepthFor(true, 1 << 24), ColorDepth::Direct);
}

TEST(TerminalColorsTest, NearestColourAtEachDepth) {
    struct Case {
        Rgb color;
        int table256, basic8;
    };
    // The palette's blue, green, red and yellow, its grey, and the two ends.
    const Case cases[] = {
        {{1, 85, 255}, 27, 4},     {{96, 208, 48}, 77, 2},    {{231, 40, 40}, 160, 1},
        {{253, 188, 19}, 214, 3},  {{240, 240, 240}, 255, 7}, {{0, 0, 0}, 16, 0},
        {{255, 255, 255}, 231, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminalColor(c.color, ColorDepth::Table256), c.table256)
            << int(c.color.r) << "," << int(c.color.g) << "," << int(c.color.b);
        EXPECT_EQ(terminalColor(c.color, ColorDepth::Basic8), c.basic8)
            << int(c.color.r) << "," << int(c.color.g) << "," << int(c.color.b);
        EXPECT_EQ(terminalColor(c.color, ColorDepth::Direct),
                  (c.color.r << 16) | (c.color.g << 8) | c.color.b);
        EXPECT_EQ(terminalColor(c.color, ColorDepth::None), -1);
    }
}

} // namespace
