#include "platform/services/LSApplicationWorkspace.h"

#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Folders of containers that hold an app's bundle: the older layout (bundle
// and data in one container), the container layout, and where the systems
// from 9.0 on keep its bundle containers.
const char* const kBundleFolders[] = {"/private/var/mobile/Applications",
                                      "/private/var/mobile/Containers/Bundle/Application",
                                      "/private/var/containers/Bundle/Application"};
const char* const kDataFolder = "/private/var/mobile/Containers/Data/Application";
const char* const kContainerMetadata = ".com.apple.mobile_container_manager.metadata.plist";

std::optional<std::string> stringForKey(const std::string& devicePath, const char* key) {
    auto list = foundation::PropertyList::fromFile(devicePath);
    if (!list || !list->root().isDictionary()) return std::nullopt;
    auto value = list->root().objectForKey(key);
    return value ? value->stringValue() : std::nullopt;
}

bool holdsBundle(const std::string& container, const std::string& bundleIdentifier) {
    for (const auto& entry : foundation::contentsOfDirectory(container)) {
        if (!entry.ends_with(".app")) continue;
        if (stringForKey(container + "/" + entry + "/Info.plist", "CFBundleIdentifier") == bundleIdentifier)
            return true;
    }
    return false;
}

} // namespace

LSApplicationWorkspace* LSApplicationWorkspace::defaultWorkspace() {
    static LSApplicationWorkspace workspace;
    return &workspace;
}

bool LSApplicationWorkspace::uninstallApplication(const std::string& bundleIdentifier, const void*) {
    if (bundleIdentifier.empty()) return false;
    std::vector<std::string> containers;
    for (const char* folder : kBundleFolders)
        for (const auto& id : foundation::contentsOfDirectory(folder)) {
            std::string container = std::string(folder) + "/" + id;
            if (holdsBundle(container, bundleIdentifier)) containers.push_back(container);
        }
    if (containers.empty()) return false; // not installed
    for (const auto& id : foundation::contentsOfDirectory(kDataFolder)) {
        std::string container = std::string(kDataFolder) + "/" + id;
        if (stringForKey(container + "/" + kContainerMetadata, "MCMMetadataIdentifier") == bundleIdentifier)
            containers.push_back(container);
    }
    bool all = true;
    for (const auto& container : containers) {
        std::string error;
        if (!foundation::removeItemAtPath(container, &error)) {
            foundation::NSLog("%@", error);
            all = false;
        }
    }
    return all;
}
