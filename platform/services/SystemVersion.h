// The system version the platform layer reports: the device tree's own, as
// loaded by loadSystemVersion, "10.0" until then or where the tree has none,
// or what a test sets. For code without the UIKit layer.
#pragma once

#include <string>

namespace services {

// The version a tree without a readable SystemVersion.plist is taken to run.
inline constexpr const char* kDefaultSystemVersion = "10.0";

std::string systemVersion();
void setSystemVersion(const std::string& version);
// The leading decimal number of the version text: 7.1 for "7.1.2"; 0 when
// the text starts with none.
double systemVersionNumber();

// Sets the version from the "ProductVersion" of the device tree's
// /System/Library/CoreServices/SystemVersion.plist. Where the tree has none
// (as under "/" on this machine), or it holds no version, the default is
// set and one line logged. The version set.
std::string loadSystemVersion();

} // namespace services
