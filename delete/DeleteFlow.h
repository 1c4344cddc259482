// One delete, for every front end (the window's screens, the terminal
// browser, --delete), in three steps:
//
//   DeletePlan plan = planDelete(path);           // main thread
//   // plan.question: ask it first when the front end asks (see mustConfirm)
//   DeleteOutcome outcome = runDelete(plan);      // the background queue
//   applyDelete(plan, outcome);                   // main thread: the tree
//   // outcome.result false: "Delete failed", outcome.failureMessage()
//
// startDelete runs the last two steps on the queues (the run on the global
// queue, the completion on the main queue).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "delete/DeleteKind.h"
#include "model/ZVDNode.h"

// The texts of the alert after a failed delete.
inline constexpr const char* kDeleteFailedTitle = "Delete failed";
inline constexpr const char* kDeleteFailedMessage = "Deletion failed for some or all of the files.";

// A question to ask before a delete: "Uninstall %@?" for an app or a
// package; for an attachment whose folder holds other files, one naming
// them; and, where the front end asks before every delete (a context menu),
// one naming the path and size. The message says what else goes, or is empty.
struct DeleteQuestion {
    std::string title;
    std::string message;
    std::string confirmButton; // "Uninstall" or "Delete"; the other button is "Cancel"
};

struct DeletePlan {
    NodePath path; // the root first, the node to delete last
    DeleteKind kind = DeleteKindNone;
    std::optional<DeleteQuestion> question;
    // Nodes the delete takes with it beyond the node: the other files of an
    // attachment's folder, an app's data ("Application Data/<app>").
    std::vector<NodePath> alsoRemoved;
    uint64_t alsoRemovedSize = 0;
    // Nodes the platform may remove with it, not asked about: a photo's
    // thumbnails, which the photo library removes with the photo. Their
    // files are checked after the run like the others.
    std::vector<NodePath> checkedAfter;

    bool deletable() const { return kind != DeleteKindNone; }
    // Whether the question must be answered before the deleter runs (also
    // --delete asks for --yes): an uninstall, or a delete that takes more
    // than the node.
    bool mustConfirm() const {
        return question && (kind == DeleteKindApp || kind == DeleteKindDpkg || !alsoRemoved.empty());
    }
};

// Plans the delete of the last node of a path (the kind: deleteKindForPath).
// askEveryTime: the front end asks before every delete (a context menu), so
// a plain delete gets a question too.
DeletePlan planDelete(const NodePath& path, bool askEveryTime = false);

struct DeleteOutcome {
    bool result = false;                    // the deleter's result
    std::optional<std::string> errorString; // the package deleter's message
    // The file nodes (their paths) whose files are gone although the node as
    // a whole was not deleted: a partly failed delete, or what went with it.
    std::vector<NodePath> removedFiles;

    // The failure alert's message: the error text, else the general one.
    std::string failureMessage() const;
};

// Runs the deleter the kind names on the node (background queue), then finds
// which of the files it concerned are gone. A kind outside 1-5 throws
// ZVDException "Delete type not implemented".
DeleteOutcome runDelete(const DeletePlan& plan);

// Brings the tree up to what is left (main thread): on success
// removeNode(node, affectedNodes: the whole path); the node of every removed
// file leaves too, wherever it is filed, with its size subtracted above it;
// a folder node left without children goes as well (never the root).
void applyDelete(const DeletePlan& plan, const DeleteOutcome& outcome);

// runDelete on the global queue, then applyDelete and the completion on the
// main queue (the run waits for them).
void startDelete(DeletePlan plan, std::function<void(const DeletePlan&, const DeleteOutcome&)> completion);
