#include "delete/DeleteKind.h"

#include <string>
#include <vector>

namespace {

// names[0] is the top-level category; the root is not among them.
DeleteKind kindForNames(const std::vector<std::string>& names) {
    const size_t m = names.size();
    if (m < 2) return DeleteKindNone;
    const std::string& category = names[0];
    if (category == "ROMs" || category == "Others" || category == "Temporary Data" || category == "Logs")
        return DeleteKindRegular;
    if (m == 2) {
        if (category == "Application Data") return DeleteKindRegular;
        if (category == "Applications") return DeleteKindApp;
        if (category == "Cydia Packages") return DeleteKindDpkg;
        if (category == "Message Attachments" && names[1] != "Previews") return DeleteKindParent;
    }
    if (m >= 3 && category == "Photos" && names[m - 2].ends_with("APPLE")) return DeleteKindAsset;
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

bool deleteNodeOfKind(ZVDNode& node, DeleteKind kind, std::optional<std::string>* error) {
    switch (kind) {
    case DeleteKindRegular:
        return node.regularDelete();
    case DeleteKindApp:
        return node.appDelete();
    case DeleteKindParent:
        return node.parentDelete();
    case DeleteKindDpkg:
        return node.dpkgDeleteWithErrorString(error);
    case DeleteKindAsset:
        return node.assetDelete();
    case DeleteKindNone:
        break;
    }
    return false;
}
