#include "delete/DeleteKind.h"

#include "delete/Deleters.h"
#include "model/CategoryNames.h"

#include <iterator>
#include <string>
#include <vector>

namespace {

// names[0] is the top-level category; the root is not among them.
DeleteKind kindForNames(const std::vector<std::string>& names) {
    const size_t m = names.size();
    if (m < 2) return DeleteKindNone;
    const std::string& top = names[0];
    if (top == category::kROMs || top == category::kOthers || top == category::kTemporaryData ||
        top == category::kLogs)
        return DeleteKindRegular;
    if (m == 2) {
        if (top == category::kApplicationData) return DeleteKindRegular;
        if (top == category::kApplications) return DeleteKindApp;
        if (top == category::kCydiaPackages) return DeleteKindDpkg;
        if (top == category::kMessageAttachments && names[1] != category::kPreviews) return DeleteKindParent;
    }
    if (m >= 3 && top == category::kPhotos && names[m - 2].ends_with("APPLE")) return DeleteKindAsset;
    return DeleteKindNone;
}

std::vector<std::string> namesBelowRoot(const NodePath& path) {
    std::vector<std::string> names;
    if (path.size() > 1) names.reserve(path.size());
    for (size_t i = 1; i < path.size(); ++i)
        names.push_back(path[i]->name());
    return names;
}

} // namespace

DeleteKind deleteKindForPath(const NodePath& path) {
    return kindForNames(namesBelowRoot(path));
}

bool canDeleteChildOfPath(const NodePath& path) {
    std::vector<std::string> names = namesBelowRoot(path);
    names.emplace_back(); // a new, empty child: no name
    return kindForNames(names) != DeleteKindNone;
}

namespace {

// The deleter of each kind, by the kind's value (1-5): the package deleter
// alone may give an error text.
struct DeleterEntry {
    bool (*deleter)(ZVDNode&);
    bool (*withErrorText)(ZVDNode&, std::optional<std::string>*);
};
const DeleterEntry kDeleters[] = {
    {nullptr, nullptr},
    {regularDelete, nullptr},
    {appDelete, nullptr},
    {parentDelete, nullptr},
    {nullptr, dpkgDeleteWithErrorString},
    {assetDelete, nullptr},
};

} // namespace

bool deleteNodeOfKind(ZVDNode& node, DeleteKind kind, std::optional<std::string>* error) {
    if (kind <= DeleteKindNone || size_t(kind) >= std::size(kDeleters)) return false;
    const DeleterEntry& entry = kDeleters[kind];
    return entry.withErrorText ? entry.withErrorText(node, error) : entry.deleter(node);
}
