#include "platform/services/Services.h"

#include <any>
#include <string>

#include "platform/runtime/Runtime.h"
#include "platform/services/LSApplicationWorkspace.h"
#include "platform/services/PLGatekeeperClient.h"
#include "platform/services/SystemVersion.h"

namespace services {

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
        return;
    }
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
