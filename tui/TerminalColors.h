// Colours as a terminal can show them: a colour of 8-bit components turned
// into the nearest colour number the terminal knows.
#pragma once

#include <cstdint>

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// What the terminal offers: no colour, the 8 basic colours, the 256 of the
// xterm table, or any colour given as its 24-bit value (direct colour).
enum class ColorDepth { None, Basic8, Table256, Direct };

ColorDepth colorDepthFor(bool hasColors, int colors);

// The terminal's colour number nearest to the colour; -1 for None.
int terminalColor(Rgb c, ColorDepth depth);
