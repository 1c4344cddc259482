// Colours as UIKit gives them: device RGB components in 0..1 and an alpha.
#pragma once

#include <QColor>

class UIColor {
public:
    UIColor() = default;
    static UIColor colorWithRed(double red, double green, double blue, double alpha) {
        return UIColor(red, green, blue, alpha);
    }
    // From hue, saturation and brightness (HSB), each in 0..1.
    static UIColor colorWithHue(double hue, double saturation, double brightness, double alpha);
    static UIColor colorWithWhite(double white, double alpha) { return UIColor(white, white, white, alpha); }
    static UIColor blackColor() { return UIColor(0, 0, 0, 1); }
    static UIColor whiteColor() { return UIColor(1, 1, 1, 1); }
    static UIColor grayColor() { return UIColor(0.5, 0.5, 0.5, 1); }
    static UIColor clearColor() { return UIColor(0, 0, 0, 0); }

    bool getRed(double* red, double* green, double* blue, double* alpha) const;
    // HSB components; an absent out-parameter is skipped.
    bool getHue(double* hue, double* saturation, double* brightness, double* alpha) const;

    double red() const { return r_; }
    double green() const { return g_; }
    double blue() const { return b_; }
    double alpha() const { return a_; }
    QColor qColor() const {
        return QColor::fromRgbF(float(clamp(r_)), float(clamp(g_)), float(clamp(b_)), float(clamp(a_)));
    }
    friend bool operator==(const UIColor&, const UIColor&) = default;

private:
    UIColor(double r, double g, double b, double a) : r_(r), g_(g), b_(b), a_(a) {}
    static double clamp(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
    double r_ = 0, g_ = 0, b_ = 0, a_ = 0;
};
