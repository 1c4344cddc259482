// App uninstall through the platform's installer: the uninstall function
// where the platform still has it, else the application workspace.
#include <any>
#include <atomic>
#include <string>

#include "delete/Deleters.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Runtime.h"
#include "platform/services/LSApplicationWorkspace.h"

namespace {

// The installer's uninstall function: bundle identifier (UTF-8), then three
// arguments passed as null; 0 when the app was uninstalled.
using UninstallFunction = int (*)(const char* bundleIdentifier, void*, void*, void*);

// Looked up at first use and kept once found; deletes run one at a time.
std::atomic<UninstallFunction> uninstallFunction{nullptr};

int callUninstall(UninstallFunction f, const std::string& bundleIdentifier) {
    foundation::NSLog("Found iOS7 Method");
    return f(bundleIdentifier.c_str(), nullptr, nullptr, nullptr);
}

} // namespace

bool appDelete(ZVDNode& node) {
    Ref<ZVDNode> bundle;
    node.forEachChild([&](const ZVDNode& c) {
        if (!bundle && c.name().ends_with(".app")) bundle = Ref<ZVDNode>(const_cast<ZVDNode*>(&c));
    });
    foundation::NSLog("Deleting app");
    if (!bundle) return false;
    foundation::NSLog("Found node");
    ZVDNode* info = bundle->child("Info.plist");
    if (!info) return false;
    foundation::NSLog("Found info node");
    if (!info->hasFilename()) return false;
    auto list = foundation::PropertyList::fromFile(info->filename());
    if (!list || !list->root().isDictionary()) return false;
    auto value = list->root().objectForKey("CFBundleIdentifier");
    std::optional<std::string> bundleIdentifier = value ? value->stringValue() : std::nullopt;
    if (!bundleIdentifier) return false;
    foundation::NSLog("Found name: %@", *bundleIdentifier);

    if (UninstallFunction f = uninstallFunction.load()) return callUninstall(f, *bundleIdentifier) == 0;
    foundation::NSLog("Searching iOS7 Method");
    if (void* symbol = runtime::lookUpSymbol("MobileInstallationUninstall")) {
        auto f = reinterpret_cast<UninstallFunction>(symbol);
        uninstallFunction.store(f);
        return callUninstall(f, *bundleIdentifier) == 0;
    }
    foundation::NSLog("Searching iOS8 Class");
    runtime::Class* cls = runtime::objc_getClass("LSApplicationWorkspace");
    if (!cls) return false;
    foundation::NSLog("Found iOS8 Class");
    std::any workspace = runtime::sendMessage(cls, nullptr, "defaultWorkspace");
    auto* self = std::any_cast<LSApplicationWorkspace*>(&workspace);
    if (!self || !*self) return false;
    std::any result = runtime::sendMessage(
        cls, *self, "uninstallApplication:withOptions:", {*bundleIdentifier, std::any()});
    auto* flag = std::any_cast<bool>(&result);
    return flag && *flag;
}
