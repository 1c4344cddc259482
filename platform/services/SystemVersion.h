// The system version the platform layer reports ("10.0" unless a test or the
// program sets another), for code without the UIKit layer.
#pragma once

#include <string>

namespace services {

std::string systemVersion();
void setSystemVersion(const std::string& version);
// The leading decimal number of the version text: 7.1 for "7.1.2"; 0 when
// the text starts with none.
double systemVersionNumber();

} // namespace services
