#include "ui/UIColor+HSL.h"

#include <algorithm>

namespace HSL {

namespace {

double channel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3.0 - t) * 6;
    return p;
}

} // namespace

UIColor colorWithHue(double hue, double saturation, double lightness, double alpha) {
    if (saturation == 0) return UIColor::colorWithRed(lightness, lightness, lightness, alpha);
    double q =
        lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    double p = 2 * lightness - q;
    return UIColor::colorWithRed(channel(p, q, hue + 1.0 / 3.0), channel(p, q, hue),
                                 channel(p, q, hue - 1.0 / 3.0), alpha);
}

bool getHue(const UIColor& color, double* hue, double* saturation, double* lightness, double* alpha) {
    double r = 0, g = 0, b = 0, a = 0;
    color.getRed(&r, &g, &b, &a);
    if (alpha) *alpha = a;
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double l = (mx + mn) / 2;
    double h = 0, s = 0;
    if (l > 0) {
        double d = mx - mn;
        if (d > 0) {
            s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
            double r2 = (mx - r) / d, g2 = (mx - g) / d, b2 = (mx - b) / d;
            double h6;
            if (r == mx)
                h6 = g == mn ? 5 + b2 : 1 - g2;
            else if (g == mx)
                h6 = b == mn ? 1 + r2 : 3 - b2;
            else
                h6 = r == mn ? 3 + g2 : 5 - r2;
            h = h6 / 6;
        }
    }
    if (hue) *hue = h;
    if (saturation) *saturation = s;
    if (lightness) *lightness = l;
    return true;
}

} // namespace HSL
