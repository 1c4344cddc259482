#include "browse/Palette.h"

#include <algorithm>

namespace browse {

namespace {

double component(int v) {
    return double(float(v) / 255.0f);
}

double channel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3.0 - t) * 6;
    return p;
}

} // namespace

Rgb paletteColor(int64_t index) {
    static const int palette[9][3] = {{1, 85, 255},   {96, 208, 48},  {231, 40, 40},
                                      {253, 188, 19}, {217, 71, 158}, {38, 224, 187},
                                      {162, 216, 52}, {242, 114, 30}, {210, 46, 208}};
    if (index < 0 || index > 8) return {component(240), component(240), component(240)};
    const int* c = palette[index];
    return {component(c[0]), component(c[1]), component(c[2])};
}

Rgb rgbFromHsl(const Hsl& hsl) {
    const double s = hsl.saturation, l = hsl.lightness, h = hsl.hue;
    if (s == 0) return {l, l, l};
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    double p = 2 * l - q;
    return {channel(p, q, h + 1.0 / 3.0), channel(p, q, h), channel(p, q, h - 1.0 / 3.0)};
}

Hsl hslFromRgb(const Rgb& rgb) {
    const double r = rgb.red, g = rgb.green, b = rgb.blue;
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    Hsl out;
    out.lightness = (mx + mn) / 2;
    if (out.lightness <= 0) return out;
    double d = mx - mn;
    if (d <= 0) return out;
    out.saturation = out.lightness <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    double r2 = (mx - r) / d, g2 = (mx - g) / d, b2 = (mx - b) / d;
    double h6;
    if (r == mx)
        h6 = g == mn ? 5 + b2 : 1 - g2;
    else if (g == mx)
        h6 = b == mn ? 1 + r2 : 3 - b2;
    else
        h6 = r == mn ? 3 + g2 : 5 - r2;
    out.hue = h6 / 6;
    return out;
}

Rgb sliceRgb(const SliceColor& color) {
    Rgb base = paletteColor(color.paletteIndex);
    if (color.paleness == 0) return base;
    Hsl hsl = hslFromRgb(base);
    hsl.saturation /= double(uint64_t(1) << std::min(color.paleness, 63u));
    return rgbFromHsl(hsl);
}

} // namespace browse
