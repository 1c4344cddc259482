#include "delete/DeleteFlow.h"

#include "delete/ItemIsGone.h"
#include "model/CategoryNames.h"
#include "model/NodePath.h"
#include "model/SizeText.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"

namespace {

std::string folderOf(const std::string& file) {
    size_t slash = file.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

// "…/Library/Caches" for a long device path: its last two components.
std::string shortPath(const std::string& path) {
    size_t last = path.find_last_of('/');
    size_t before =
        last == std::string::npos || last == 0 ? std::string::npos : path.find_last_of('/', last - 1);
    if (before == std::string::npos || before == 0) return path;
    return "\u2026" + path.substr(before);
}

// The other file nodes, anywhere in the tree, of the folder that holds the
// attachment's file: the parent delete removes them with it.
void addFolderMates(DeletePlan& plan) {
    const ZVDNode& node = *plan.path.back();
    if (!node.hasFilename()) return;
    std::string folder = folderOf(node.filename());
    if (folder.empty()) return;
    folder += '/';
    forEachFileBelow(NodePath{plan.path.front()}, [&](const NodePath& p, const std::string& file) {
        if (p.back() == plan.path.back() || !file.starts_with(folder)) return;
        plan.alsoRemoved.push_back(p);
        plan.alsoRemovedSize += p.back()->size();
    });
}

// An app's data: the node of the same name below "Application Data".
void addAppData(DeletePlan& plan) {
    const Ref<ZVDNode>& root = plan.path.front();
    ZVDNode* data = root->child(category::kApplicationData);
    ZVDNode* appData = data ? data->child(plan.path.back()->key()) : nullptr;
    if (!appData) return;
    plan.alsoRemoved.push_back(NodePath{root, Ref<ZVDNode>(data), Ref<ZVDNode>(appData)});
    plan.alsoRemovedSize += appData->size();
}

// A photo's thumbnails: the files below "Photos" in a folder named by the
// photo's path inside the media folder (the library keeps them there).
void addThumbnails(DeletePlan& plan) {
    constexpr std::string_view kMedia = "/private/var/mobile/Media/";
    const ZVDNode& node = *plan.path.back();
    if (!node.hasFilename()) return;
    const std::string file = node.filename();
    if (!file.starts_with(kMedia)) return;
    const std::string named = "/" + file.substr(kMedia.size()) + "/";
    const Ref<ZVDNode>& root = plan.path.front();
    ZVDNode* photos = root->child(category::kPhotos);
    if (!photos) return;
    forEachFileBelow(NodePath{root, Ref<ZVDNode>(photos)}, [&](const NodePath& p, const std::string& f) {
        if (f.find(named) != std::string::npos) plan.checkedAfter.push_back(p);
    });
}

// Unlinks the last node of a path from its parent, subtracting its size
// from the path's nodes, then each folder node above it left empty.
void removeWithEmptiedFolders(NodePath path) {
    while (path.size() >= 2 && isLinked(path)) {
        ZVDNode* node = path.back().get();
        path[path.size() - 2]->removeNode(node, path);
        path.pop_back();
        const ZVDNode& parent = *path.back();
        if (path.size() < 2 || parent.childCount() > 0 || parent.hasFilename()) return;
    }
}

} // namespace

DeletePlan planDelete(const NodePath& path, bool askEveryTime) {
    DeletePlan plan;
    plan.path = path;
    plan.kind = deleteKindForPath(path);
    if (!plan.deletable() || path.size() < 2) return plan;
    const ZVDNode& node = *path.back();
    switch (plan.kind) {
    case DeleteKindApp:
        addAppData(plan);
        [[fallthrough]];
    case DeleteKindDpkg: {
        DeleteQuestion q{foundation::formatString("Uninstall %@?", node.name()), {}, "Uninstall"};
        if (plan.alsoRemovedSize > 0)
            q.message =
                foundation::formatString("Its data, %@, is removed too.", sizeText(plan.alsoRemovedSize));
        plan.question = q;
        return plan;
    }
    case DeleteKindParent:
        addFolderMates(plan);
        break;
    case DeleteKindAsset:
        addThumbnails(plan);
        break;
    default:
        break;
    }
    const uint64_t total = node.size() + plan.alsoRemovedSize;
    if (!plan.alsoRemoved.empty()) {
        size_t others = plan.alsoRemoved.size();
        plan.question = DeleteQuestion{
            foundation::formatString("Delete %@ and %@ other %@ in its folder (%@)?", node.name(),
                                     std::to_string(others), others == 1 ? "file" : "files", sizeText(total)),
            {},
            "Delete"};
    } else if (askEveryTime) {
        std::optional<std::string> where =
            node.hasFilename() ? std::optional(node.filename()) : deviceFolderOfFiles(node);
        plan.question =
            DeleteQuestion{foundation::formatString("Delete %@ (%@)?",
                                                    where ? shortPath(*where) : node.name(), sizeText(total)),
                           {},
                           "Delete"};
    }
    return plan;
}

std::string DeleteOutcome::failureMessage() const {
    return errorString && !errorString->empty() ? *errorString : kDeleteFailedMessage;
}

DeleteOutcome runDelete(const DeletePlan& plan) {
    if (plan.kind < DeleteKindRegular || plan.kind > DeleteKindAsset || plan.path.size() < 2)
        throw ZVDException("Delete type not implemented");
    DeleteOutcome outcome;
    outcome.result = deleteNodeOfKind(*plan.path.back(), plan.kind, &outcome.errorString);
    auto noteGone = [&outcome](const NodePath& p, const std::string& file) {
        if (itemIsGone(file)) outcome.removedFiles.push_back(p);
    };
    // A node deleted whole leaves with its files; one that was not may
    // still have lost some of them.
    if (!outcome.result) forEachFileBelow(plan.path, noteGone);
    for (const auto* list : {&plan.alsoRemoved, &plan.checkedAfter})
        for (const NodePath& also : *list)
            forEachFileBelow(also, noteGone);
    return outcome;
}

void applyDelete(const DeletePlan& plan, const DeleteOutcome& outcome) {
    if (outcome.result && plan.path.size() >= 2) removeWithEmptiedFolders(plan.path);
    for (const NodePath& p : outcome.removedFiles)
        removeWithEmptiedFolders(p);
}

void startDelete(DeletePlan plan, std::function<void(const DeletePlan&, const DeleteOutcome&)> completion) {
    dispatch::globalQueue().async([plan = std::move(plan), completion = std::move(completion)] {
        DeleteOutcome outcome = runDelete(plan);
        dispatch::mainQueue().sync([&] {
            applyDelete(plan, outcome);
            if (completion) completion(plan, outcome);
        });
    });
}
