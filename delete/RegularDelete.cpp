// The two plain file-system deleters.
#include <string>
#include <string_view>

#include "delete/Deleters.h"
#include "delete/RootRights.h"
#include "platform/foundation/Log.h"
#include "platform/process/RootHelper.h"

namespace {

// Removes one file, or an attachment's folder, with root rights where the
// device root allows them.
bool removeAsRoot(const std::string& devicePath, bool attachmentFolder) {
    std::string error;
    bool removed = attachmentFolder ? removeAttachmentFolderWithDeviceRights(devicePath, &error)
                                    : removeFileWithDeviceRights(devicePath, &error);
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
    // The messages database says where its attachments are: only a folder
    // strictly inside the attachments folder goes, never that folder itself,
    // one above it or one elsewhere in the message store.
    if (!process::isInsideAttachmentsFolder(folder)) {
        foundation::NSLog("Not in an attachment's own folder, nothing removed: %@", node.filename());
        return false;
    }
    return removeAsRoot(folder, true);
}
