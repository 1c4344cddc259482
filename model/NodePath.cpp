#include "model/NodePath.h"

#include <algorithm>

std::optional<NodePath> nodePathForCategoryPath(const Ref<ZVDNode>& root, std::string_view categoryPath) {
    if (!root || categoryPath.empty()) return std::nullopt;
    NodePath path{root};
    size_t i = 0;
    while (i <= categoryPath.size()) {
        size_t j = categoryPath.find('/', i);
        if (j == std::string_view::npos) j = categoryPath.size();
        ZVDNode* child = path.back()->child(categoryPath.substr(i, j - i));
        if (!child) return std::nullopt;
        path.emplace_back(child);
        i = j + 1;
    }
    return path;
}

void forEachFileBelow(const NodePath& from,
                      const std::function<void(const NodePath&, const std::string&)>& f) {
    if (from.empty()) return;
    // Depth first with an explicit stack: each entry a node and how deep in
    // the path it sits.
    NodePath path(from.begin(), from.end() - 1);
    std::vector<std::pair<ZVDNode*, size_t>> pending{{from.back().get(), path.size()}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        path.resize(depth);
        path.emplace_back(node);
        if (node->hasFilename()) f(path, node->filename());
        node->forEachChild(
            [&](const ZVDNode& c) { pending.emplace_back(const_cast<ZVDNode*>(&c), depth + 1); });
    }
}

bool isLinked(const NodePath& path) {
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i - 1]->child(path[i]->key()) != path[i].get()) return false;
    return !path.empty();
}

namespace {

std::string_view folderOf(std::string_view file) {
    size_t slash = file.find_last_of('/');
    return slash == std::string_view::npos ? std::string_view() : file.substr(0, slash);
}

// The longest folder path that both hold (whole components).
std::string_view commonFolder(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size()), i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    if (i == a.size() && (i == b.size() || b[i] == '/')) return a;
    if (i == b.size() && a[i] == '/') return b;
    return folderOf(a.substr(0, i + 1));
}

} // namespace

std::optional<std::string> deviceFolderOfFiles(const ZVDNode& node) {
    std::optional<std::string> folder;
    forEachFileBelow(NodePath{Ref<ZVDNode>(const_cast<ZVDNode*>(&node))},
                     [&](const NodePath&, const std::string& file) {
                         std::string_view dir = folderOf(file);
                         folder = folder ? std::string(commonFolder(*folder, dir)) : std::string(dir);
                     });
    if (!folder || folder->empty() || folder->front() != '/') return std::nullopt;
    // A folder node named after its folder (a plain folder) stands for that
    // folder even when what is left of its files lies deeper.
    const std::string name = node.name();
    for (std::string_view f = *folder; std::count(f.begin(), f.end(), '/') >= 2; f = folderOf(f))
        if (!node.hasFilename() && f.substr(f.find_last_of('/') + 1) == name) {
            folder = std::string(f);
            break;
        }
    if (std::count(folder->begin(), folder->end(), '/') < 2) return std::nullopt;
    return folder;
}
