// The slice colours as plain numbers: the palette, and the HSL arithmetic
// that makes the paler colours of categories created after the ninth.
#pragma once

#include <cstdint>

namespace browse {

// Components in 0..1.
struct Rgb {
    double red = 0, green = 0, blue = 0;
};
struct Hsl {
    double hue = 0, saturation = 0, lightness = 0;
};

// Palette entries 0 to 8 (each component n/255 in single precision); every
// other index, negative ones included, the light grey 240, 240, 240.
Rgb paletteColor(int64_t index);

// HSL to RGB and back (hue in 0..1, which wraps once per channel).
Rgb rgbFromHsl(const Hsl& hsl);
Hsl hslFromRgb(const Rgb& rgb);

// What colours a slice or row: a palette entry, its saturation divided by
// 2^paleness (0: the entry as it stands).
struct SliceColor {
    int64_t paletteIndex = -1;
    unsigned paleness = 0;
    bool operator==(const SliceColor&) const = default;
};
Rgb sliceRgb(const SliceColor& color);

} // namespace browse
