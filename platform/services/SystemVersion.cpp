#include "platform/services/SystemVersion.h"

#include <charconv>
#include <mutex>

namespace services {

namespace {
std::mutex& versionMutex() {
    static std::mutex m;
    return m;
}
std::string& version() {
    static std::string v = "10.0";
    return v;
}
} // namespace

std::string systemVersion() {
    std::lock_guard lock(versionMutex());
    return version();
}

void setSystemVersion(const std::string& v) {
    std::lock_guard lock(versionMutex());
    version() = v;
}

double systemVersionNumber() {
    std::string v = systemVersion();
    double number = 0;
    // from_chars reads "7.1" of "7.1.2" and is independent of the locale.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number, std::chars_format::fixed);
    (void)end;
    return ec == std::errc() ? number : 0;
}

} // namespace services
