// The two plain file-system deleters.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "delete/Deleters.h"
#include "delete/ItemIsGone.h"
#include "delete/RootRights.h"
#include "model/NodePath.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/process/RootHelper.h"

namespace {

// Removes one file, or an attachment's folder, with root rights where the
// device root allows them.
bool removeAsRoot(const std::string& devicePath, bool attachmentFolder) {
    std::string error;
    bool removed = attachmentFolder ? removeAttachmentFolderWithDeviceRights(devicePath, &error)
                                    : removeFileWithDeviceRights(devicePath, &error);
    // A file that is already gone (a delete tried before) counts as removed.
    if (!removed && itemIsGone(devicePath)) return true;
    if (!removed) foundation::NSLog("%@", error);
    return removed;
}

// A folder node's files: every child tried, in a snapshot's order, also
// after one has failed.
bool removeFilesBelow(ZVDNode& node) {
    if (node.hasFilename()) return removeAsRoot(node.filename(), false);
    bool all = true;
    std::vector<Ref<ZVDNode>> snapshot;
    snapshot.reserve(node.childCount());
    node.forEachChild([&](const ZVDNode& c) { snapshot.emplace_back(const_cast<ZVDNode*>(&c)); });
    for (const auto& child : snapshot)
        all = removeFilesBelow(*child) && all;
    return all;
}

// Removes the folders the removal emptied: each folder that held one of the
// files, and the folders above it up to the one that held them all (top),
// each only when it is empty now. With the process's own rights: a folder
// only root could remove stays.
void removeEmptiedFolders(std::set<std::string> folders, const std::string& top) {
    while (!folders.empty()) {
        // Deepest first: a folder's subfolders go before it.
        auto deepest = std::max_element(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
            return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
        });
        std::string folder = *deepest;
        folders.erase(deepest);
        if (foundation::removeEmptyFolderAtPath(folder) && folder != top)
            folders.insert(folder.substr(0, folder.find_last_of('/')));
    }
}

std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return {};
    return path.substr(0, slash);
}

} // namespace

bool regularDelete(ZVDNode& node) {
    if (node.hasFilename()) return removeAsRoot(node.filename(), false);
    // A folder node: its files, then the folders they leave empty, within
    // the one folder that holds them all (none when they share no folder
    // below the first level).
    std::optional<std::string> top = deviceFolderOfFiles(node);
    std::set<std::string> folders;
    if (top)
        forEachFileBelow(NodePath{Ref<ZVDNode>(&node)}, [&](const NodePath&, const std::string& file) {
            folders.insert(parentFolder(file));
        });
    bool all = removeFilesBelow(node);
    if (top) removeEmptiedFolders(std::move(folders), *top);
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
