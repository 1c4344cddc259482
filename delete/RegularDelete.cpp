// The two plain file-system deleters.
#include <string>

#include "delete/RootRights.h"
#include "model/ZVDNode.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace {

// Removes one item (a file, or a folder with all it holds) with root rights
// where the device root allows them.
bool removeAsRoot(const std::string& devicePath, bool folder) {
    std::string error;
    bool removed;
    {
        DeviceRootScope root;
        removed = folder ? foundation::removeItemAtPath(devicePath, &error)
                         : foundation::removeFileAtPath(devicePath, &error);
    }
    if (!removed) foundation::NSLog("%@", error);
    return removed;
}

std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return {};
    return path.substr(0, slash);
}

} // namespace

bool ZVDNode::regularDelete() {
    if (hasFilename()) return removeAsRoot(filename(), false);
    bool all = true;
    std::vector<Ref<ZVDNode>> snapshot;
    snapshot.reserve(childCount());
    forEachChild([&](const ZVDNode& c) { snapshot.emplace_back(const_cast<ZVDNode*>(&c)); });
    for (const auto& child : snapshot) all = child->regularDelete() && all;
    return all;
}

bool ZVDNode::parentDelete() {
    if (!hasFilename()) {
        // A folder node: which folder to remove is not known.
        foundation::NSLog("Not a file node, nothing removed: %@", name());
        return false;
    }
    std::string folder = parentFolder(filename());
    if (folder.empty()) {
        foundation::NSLog("No folder to remove for %@", filename());
        return false;
    }
    return removeAsRoot(folder, true);
}
