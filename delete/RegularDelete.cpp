// The two plain file-system deleters.
#include <string>
#include <string_view>

#include "delete/Deleters.h"
#include "delete/RootRights.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace {

// Every attachment lies in a folder of its own inside this one.
const std::string_view kAttachmentsFolder = "/private/var/mobile/Library/SMS/Attachments";

// The attachments folder itself or a folder that holds it (the message store
// and up): removing it would take every attachment, the messages or more.
bool holdsTheAttachmentsFolder(std::string_view folder) {
    return kAttachmentsFolder == folder ||
           (kAttachmentsFolder.starts_with(folder) && kAttachmentsFolder[folder.size()] == '/');
}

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

bool regularDelete(ZVDNode& node) {
    if (node.hasFilename()) return removeAsRoot(node.filename(), false);
    bool all = true;
    std::vector<Ref<ZVDNode>> snapshot;
    snapshot.reserve(node.childCount());
    node.forEachChild([&](const ZVDNode& c) { snapshot.emplace_back(const_cast<ZVDNode*>(&c)); });
    for (const auto& child : snapshot)
        all = regularDelete(*child) && all;
    return all;
}

bool parentDelete(ZVDNode& node) {
    if (!node.hasFilename()) {
        // A folder node: which folder to remove is not known.
        foundation::NSLog("Not a file node, nothing removed: %@", node.name());
        return false;
    }
    std::string folder = parentFolder(node.filename());
    // The messages database says where its attachments are; one it places
    // right in the attachments folder or higher up takes nothing with it.
    if (folder.empty() || holdsTheAttachmentsFolder(folder)) {
        foundation::NSLog("Not in an attachment's own folder, nothing removed: %@", node.filename());
        return false;
    }
    return removeAsRoot(folder, true);
}
