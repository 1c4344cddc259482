#include "app/DeleteCommand.h"

#include <optional>
#include <unistd.h>

#include "delete/DeleteKind.h"
#include "export/ReportText.h"
#include "model/SizeText.h"

namespace {

const char* const kGeneralFailure = "Deletion failed for some or all of the files.";

// The node path from the root to the node of a category path (names joined
// by "/"), or nothing.
std::optional<NodePath> findNodePath(const Ref<ZVDNode>& root, const std::string& categoryPath) {
    NodePath path{root};
    size_t i = 0;
    while (i <= categoryPath.size()) {
        size_t j = categoryPath.find('/', i);
        if (j == std::string::npos) j = categoryPath.size();
        ZVDNode* child = path.back()->child(std::string_view(categoryPath).substr(i, j - i));
        if (!child) return std::nullopt;
        path.emplace_back(child);
        i = j + 1;
    }
    return path;
}

// Standard output holds only the result lines: what a deleter's commands
// print (dpkg's progress) goes to standard error meanwhile.
bool runDeleterQuietly(std::FILE* out, ZVDNode& node, DeleteKind kind, std::optional<std::string>* error) {
    std::fflush(out);
    int saved = out == stdout ? dup(STDOUT_FILENO) : -1;
    if (saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    bool deleted = deleteNodeOfKind(node, kind, error);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    return deleted;
}

} // namespace

int runDeletes(const Ref<ZVDNode>& root, const std::vector<std::string>& categoryPaths, bool confirmed,
               std::FILE* out, std::FILE* err) {
    // Paths, names and errors are written escaped, so each message is one line.
    // Every path is checked before anything is deleted.
    for (const auto& categoryPath : categoryPaths) {
        auto path = categoryPath.empty() ? std::nullopt : findNodePath(root, categoryPath);
        if (!path) {
            std::fprintf(err, "diskpie: --delete %s: no such node in the tree\n",
                         lineText(categoryPath).c_str());
            return 2;
        }
        DeleteKind kind = deleteKindForPath(*path);
        if (kind == DeleteKindNone) {
            std::fprintf(err, "diskpie: --delete %s: this node cannot be deleted\n",
                         lineText(categoryPath).c_str());
            return 2;
        }
        if ((kind == DeleteKindApp || kind == DeleteKindDpkg) && !confirmed) {
            std::fprintf(err, "Uninstall %s? Run again with --yes.\n",
                         lineText(path->back()->name()).c_str());
            return 2;
        }
    }
    int status = 0;
    for (const auto& categoryPath : categoryPaths) {
        auto path = findNodePath(root, categoryPath);
        if (!path) {
            // It lay below a node deleted before it.
            std::fprintf(out, "deleted %s (with an earlier delete)\n", lineText(categoryPath).c_str());
            continue;
        }
        ZVDNode& node = *path->back();
        std::optional<std::string> error;
        if (!runDeleterQuietly(out, node, deleteKindForPath(*path), &error)) {
            std::fprintf(out, "delete failed: %s: %s\n", lineText(categoryPath).c_str(),
                         error ? lineText(*error).c_str() : kGeneralFailure);
            status = 1;
            continue;
        }
        std::string size = sizeText(node.size());
        try {
            (*path)[path->size() - 2]->removeNode(&node, *path);
        } catch (const ZVDException& e) {
            std::fprintf(out, "delete failed: %s: %s\n", lineText(categoryPath).c_str(),
                         lineText(e.what()).c_str());
            status = 1;
            continue;
        }
        std::fprintf(out, "deleted %s (%s)\n", lineText(categoryPath).c_str(), size.c_str());
    }
    return status;
}
