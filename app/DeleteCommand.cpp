#include "app/DeleteCommand.h"

#include <optional>
#include <unistd.h>

#include "delete/DeleteFlow.h"
#include "export/ReportText.h"
#include "model/NodePath.h"
#include "model/SizeText.h"

namespace {

// Standard output holds only the result lines: what a deleter's commands
// print (dpkg's progress) goes to standard error meanwhile.
DeleteOutcome runDeleteQuietly(std::FILE* out, const DeletePlan& plan) {
    std::fflush(out);
    int saved = out == stdout ? dup(STDOUT_FILENO) : -1;
    if (saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    DeleteOutcome outcome = runDelete(plan);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    return outcome;
}

} // namespace

int runDeletes(const Ref<ZVDNode>& root, const std::vector<std::string>& categoryPaths, bool confirmed,
               std::FILE* out, std::FILE* err) {
    // Paths, names and errors are written escaped, so each message is one line.
    // Every path is checked before anything is deleted.
    for (const auto& categoryPath : categoryPaths) {
        auto path = nodePathForCategoryPath(root, categoryPath);
        if (!path) {
            std::fprintf(err, "diskpie: --delete %s: no such node in the tree\n",
                         lineText(categoryPath).c_str());
            return 2;
        }
        DeletePlan plan = planDelete(*path);
        if (!plan.deletable()) {
            std::fprintf(err, "diskpie: --delete %s: this node cannot be deleted\n",
                         lineText(categoryPath).c_str());
            return 2;
        }
        // An uninstall, or a delete that takes more than the node, is asked
        // first, as the window does.
        if (plan.mustConfirm() && !confirmed) {
            std::string question = plan.question->title;
            if (!plan.question->message.empty()) question += " " + plan.question->message;
            std::fprintf(err, "%s Run again with --yes.\n", lineText(question).c_str());
            return 2;
        }
    }
    int status = 0;
    for (const auto& categoryPath : categoryPaths) {
        auto path = nodePathForCategoryPath(root, categoryPath);
        if (!path) {
            // It lay below a node deleted before it.
            std::fprintf(out, "deleted %s (with an earlier delete)\n", lineText(categoryPath).c_str());
            continue;
        }
        DeletePlan plan = planDelete(*path);
        DeleteOutcome outcome = runDeleteQuietly(out, plan);
        // What leaves the tree: the node, or the files of it that are gone,
        // and what went with it.
        const uint64_t before = root->size();
        try {
            applyDelete(plan, outcome);
        } catch (const ZVDException& e) {
            std::fprintf(out, "delete failed: %s: %s\n", lineText(categoryPath).c_str(),
                         lineText(e.what()).c_str());
            status = 1;
            continue;
        }
        if (!outcome.result) {
            std::fprintf(out, "delete failed: %s: %s\n", lineText(categoryPath).c_str(),
                         lineText(outcome.failureMessage()).c_str());
            status = 1;
            continue;
        }
        std::fprintf(out, "deleted %s (%s)\n", lineText(categoryPath).c_str(),
                     sizeText(before - root->size()).c_str());
    }
    return status;
}
