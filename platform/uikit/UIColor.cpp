#include "platform/uikit/UIColor.h"

#include <algorithm>
#include <cmath>

UIColor UIColor::colorWithHue(double hue, double saturation, double brightness, double alpha) {
    double h = hue - std::floor(hue);
    if (hue == 1.0) h = 0;
    double c = brightness * saturation;
    double hp = h * 6;
    double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (int(hp) % 6) {
    case 0:
        r = c, g = x;
        break;
    case 1:
        r = x, g = c;
        break;
    case 2:
        g = c, b = x;
        break;
    case 3:
        g = x, b = c;
        break;
    case 4:
        r = x, b = c;
        break;
    default:
        r = c, b = x;
        break;
    }
    double m = brightness - c;
    return UIColor(r + m, g + m, b + m, alpha);
}

bool UIColor::getRed(double* red, double* green, double* blue, double* alpha) const {
    if (red) *red = r_;
    if (green) *green = g_;
    if (blue) *blue = b_;
    if (alpha) *alpha = a_;
    return true;
}

bool UIColor::getHue(double* hue, double* saturation, double* brightness, double* alpha) const {
    double mx = std::max({r_, g_, b_}), mn = std::min({r_, g_, b_});
    double d = mx - mn;
    double h = 0;
    if (d > 0) {
        if (mx == r_)
            h = std::fmod((g_ - b_) / d + 6.0, 6.0);
        else if (mx == g_)
            h = (b_ - r_) / d + 2;
        else
            h = (r_ - g_) / d + 4;
        h /= 6;
    }
    if (hue) *hue = h;
    if (saturation) *saturation = mx > 0 ? d / mx : 0;
    if (brightness) *brightness = mx;
    if (alpha) *alpha = a_;
    return true;
}
