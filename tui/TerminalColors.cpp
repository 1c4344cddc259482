#include "tui/TerminalColors.h"

#include <array>
#include <climits>
#include <cstdlib>

namespace {

int distance(Rgb a, Rgb b) {
    int dr = int(a.r) - b.r, dg = int(a.g) - b.g, db = int(a.b) - b.b;
    return dr * dr + dg * dg + db * db;
}

// The xterm table: 16 system colours, a 6x6x6 cube from 16, 24 greys from 232.
constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

int nearestLevel(uint8_t v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(kCubeLevels[size_t(i)] - v) < std::abs(kCubeLevels[size_t(best)] - v)) best = i;
    return best;
}

int table256(Rgb c) {
    int r = nearestLevel(c.r), g = nearestLevel(c.g), b = nearestLevel(c.b);
    Rgb cube{uint8_t(kCubeLevels[size_t(r)]), uint8_t(kCubeLevels[size_t(g)]),
             uint8_t(kCubeLevels[size_t(b)])};
    int cubeNumber = 16 + 36 * r + 6 * g + b;
    int grey = (int(c.r) + c.g + c.b) / 3;
    int step = grey < 8 ? 0 : grey > 238 ? 23 : (grey - 8 + 5) / 10;
    uint8_t level = uint8_t(8 + 10 * step);
    Rgb greyColor{level, level, level};
    return distance(c, greyColor) < distance(c, cube) ? 232 + step : cubeNumber;
}

int basic8(Rgb c) {
    // Black, red, green, yellow, blue, magenta, cyan, white, as most terminals draw them.
    static const Rgb basics[8] = {{0, 0, 0},   {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                  {0, 0, 238}, {205, 0, 205}, {0, 205, 205}, {229, 229, 229}};
    int best = 0, bestDistance = INT_MAX;
    for (int i = 0; i < 8; ++i) {
        int d = distance(c, basics[i]);
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

} // namespace

ColorDepth colorDepthFor(bool hasColors, int colors) {
    if (!hasColors || colors < 8) return ColorDepth::None;
    if (colors >= (1 << 24)) return ColorDepth::Direct;
    if (colors >= 256) return ColorDepth::Table256;
    return ColorDepth::Basic8;
}

int terminalColor(Rgb c, ColorDepth depth) {
    switch (depth) {
    case ColorDepth::None:
        return -1;
    case ColorDepth::Basic8:
        return basic8(c);
    case ColorDepth::Table256:
        return table256(c);
    case ColorDepth::Direct:
        return (int(c.r) << 16) | (int(c.g) << 8) | int(c.b);
    }
    return -1;
}
