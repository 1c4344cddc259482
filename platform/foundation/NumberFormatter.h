// The platform's number formatter, as far as the system uses it: decimal
// style, no grouping, at most one fraction digit, ties to even, and the
// decimal mark of the user's locale.
#pragma once

#include <string>

namespace foundation {

// The decimal mark of the user's locale (LC_ALL, LC_NUMERIC, LANG), "." when
// the locale cannot be loaded.
std::string userDecimalMark();
// Overrides the decimal mark (tests); an empty text goes back to the locale's.
void setDecimalMarkOverride(const std::string& mark);

// v with at most one fraction digit, no trailing zero, no grouping.
std::string formatOneFractionDigit(double v);

} // namespace foundation
