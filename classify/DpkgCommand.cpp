#include "classify/DpkgCommand.h"

#include <sys/stat.h>

#include "platform/foundation/DeviceRoot.h"

namespace {
bool isFolder(const char* devicePath) {
    struct stat st;
    return foundation::statInRoot(devicePath, &st) && S_ISDIR(st.st_mode);
}
} // namespace

std::vector<std::string> dpkgDatabases() {
    if (!isFolder(kRootlessDpkgDatabase)) return {kDpkgDatabase};
    if (!isFolder(kDpkgDatabase)) return {kRootlessDpkgDatabase};
    return {kDpkgDatabase, kRootlessDpkgDatabase};
}

std::string dpkgAdminDirectory(const std::string& database) {
    if (foundation::deviceRootIsSlash()) return database;
    // The database is found the way the device would find it: /var may be
    // a link (even an absolute one) inside the root.
    auto admin = foundation::realpathInRoot(database);
    return foundation::hostPath(admin ? *admin : database);
}

std::vector<std::string> dpkgArguments(const std::vector<std::string>& args, const std::string& database,
                                       const std::string& root) {
    std::vector<std::string> out{"dpkg"};
    std::string instdir = root.empty() ? foundation::deviceRoot() : root;
    if (instdir != "/") out.push_back("--root=" + instdir);
    if (instdir != "/" || database != kDpkgDatabase)
        out.push_back("--admindir=" + dpkgAdminDirectory(database));
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

const EnvironmentChanges& untranslatedEnvironment() {
    static const EnvironmentChanges changes{{"LC_ALL", "C"}, {"LANGUAGE", std::nullopt}};
    return changes;
}
