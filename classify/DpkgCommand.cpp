#include "classify/DpkgCommand.h"

#include "platform/foundation/DeviceRoot.h"

std::string dpkgAdminDirectory() {
    if (foundation::deviceRootIsSlash()) return "/var/lib/dpkg";
    auto admin = foundation::realpathInRoot("/var/lib/dpkg");
    return foundation::hostPath(admin ? *admin : std::string("/var/lib/dpkg"));
}

std::vector<std::string> dpkgArguments(const std::vector<std::string>& args) {
    std::vector<std::string> out{"dpkg"};
    if (!foundation::deviceRootIsSlash()) {
        out.push_back("--root=" + foundation::deviceRoot());
        // The database is found the way the device would find it: /var may
        // be a link (even an absolute one) inside the root.
        out.push_back("--admindir=" + dpkgAdminDirectory());
    }
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

const EnvironmentChanges& untranslatedEnvironment() {
    static const EnvironmentChanges changes{{"LC_ALL", "C"}, {"LANGUAGE", std::nullopt}};
    return changes;
}
