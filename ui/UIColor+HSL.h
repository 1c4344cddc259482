// The HSL category of UIColor: colours from hue, saturation and lightness, and
// a colour's HSL components (all values in 0..1).
#pragma once

#include "platform/uikit/UIColor.h"

namespace HSL {

UIColor colorWithHue(double hue, double saturation, double lightness, double alpha);
// Always true; an absent out-parameter is skipped.
bool getHue(const UIColor& color, double* hue, double* saturation, double* lightness, double* alpha);

} // namespace HSL
