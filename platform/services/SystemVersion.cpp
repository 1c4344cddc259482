#include "platform/services/SystemVersion.h"

#include <charconv>
#include <mutex>
#include <optional>

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace services {

namespace {
const char* const kSystemVersionFile = "/System/Library/CoreServices/SystemVersion.plist";

double leadingNumber(const std::string& v) {
    double number = 0;
    // from_chars reads "7.1" of "7.1.2" and is independent of the locale.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number, std::chars_format::fixed);
    (void)end;
    return ec == std::errc() ? number : 0;
}

std::mutex& versionMutex() {
    static std::mutex m;
    return m;
}
std::string& version() {
    static std::string v = kDefaultSystemVersion;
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
    return leadingNumber(systemVersion());
}

std::string loadSystemVersion() {
    auto list = foundation::PropertyList::fromFile(kSystemVersionFile);
    std::optional<std::string> version;
    if (list && list->root().isDictionary())
        if (auto value = list->root().objectForKey("ProductVersion")) version = value->stringValue();
    if (version && leadingNumber(*version) > 0) {
        setSystemVersion(*version);
        return *version;
    }
    foundation::NSLog("System version taken as %@: no version in %@", std::string(kDefaultSystemVersion),
                      std::string(kSystemVersionFile));
    setSystemVersion(kDefaultSystemVersion);
    return kDefaultSystemVersion;
}

} // namespace services
