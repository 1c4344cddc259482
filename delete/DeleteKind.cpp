#include "delete/DeleteKind.h"

#include "delete/Deleters.h"

#include <iterator>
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
