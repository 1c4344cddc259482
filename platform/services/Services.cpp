#include "platform/services/Services.h"

#include <any>
#include <string>

#include "platform/runtime/Runtime.h"
#include "platform/services/LSApplicationWorkspace.h"
#include "platform/services/PLGatekeeperClient.h"
#include "platform/services/SystemVersion.h"

namespace services {

namespace {

// The installer's uninstall function of systems before 8.0: the bundle
// identifier, then three arguments not used; 0 when the app was uninstalled.
// It removes what the workspace removes.
int mobileInstallationUninstall(const char* bundleIdentifier, void*, void*, void*) {
    if (!bundleIdentifier) return 1;
    return LSApplicationWorkspace::defaultWorkspace()->uninstallApplication(bundleIdentifier, nullptr) ? 0
                                                                                                       : 1;
}

} // namespace

void registerServiceClasses() {
    runtime::Class* client = runtime::registerClass(PLGatekeeperClient::className);
    client->addMethod("sharedInstance", [](void*, const runtime::Arguments&) -> std::any {
        return PLGatekeeperClient::sharedInstance();
    });
    client->addMethod(
        "deleteAssetWithURL:handler:", [](void* self, const runtime::Arguments& args) -> std::any {
            if (!self || args.size() != 2) return {};
            static_cast<PLGatekeeperClient*>(self)->deleteAssetWithURL(
                std::any_cast<std::string>(args[0]), std::any_cast<PLGatekeeperClient::Handler>(args[1]));
            return {};
        });

    if (systemVersionNumber() < 8.0) {
        runtime::unregisterClass(LSApplicationWorkspace::className);
        runtime::registerSymbol("MobileInstallationUninstall",
                                reinterpret_cast<void*>(&mobileInstallationUninstall));
        return;
    }
    runtime::registerSymbol("MobileInstallationUninstall", nullptr);
    runtime::Class* workspace = runtime::registerClass(LSApplicationWorkspace::className);
    workspace->addMethod("defaultWorkspace", [](void*, const runtime::Arguments&) -> std::any {
        return LSApplicationWorkspace::defaultWorkspace();
    });
    workspace->addMethod(
        "uninstallApplication:withOptions:", [](void* self, const runtime::Arguments& args) -> std::any {
            if (!self || args.empty()) return false;
            return static_cast<LSApplicationWorkspace*>(self)->uninstallApplication(
                std::any_cast<std::string>(args[0]), nullptr);
        });
}

} // namespace services
