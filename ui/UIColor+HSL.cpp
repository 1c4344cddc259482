#include "ui/UIColor+HSL.h"

#include "browse/Palette.h"

namespace HSL {

UIColor colorWithHue(double hue, double saturation, double lightness, double alpha) {
    browse::Rgb c = browse::rgbFromHsl({hue, saturation, lightness});
    return UIColor::colorWithRed(c.red, c.green, c.blue, alpha);
}

bool getHue(const UIColor& color, double* hue, double* saturation, double* lightness, double* alpha) {
    double r = 0, g = 0, b = 0, a = 0;
    color.getRed(&r, &g, &b, &a);
    if (alpha) *alpha = a;
    browse::Hsl hsl = browse::hslFromRgb({r, g, b});
    if (hue) *hue = hsl.hue;
    if (saturation) *saturation = hsl.saturation;
    if (lightness) *lightness = hsl.lightness;
    return true;
}

} // namespace HSL
