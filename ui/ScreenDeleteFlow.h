// The browser screen's side of the delete flow: the right bar button
// ("Edit"/"Done" or the red "Delete") and its keys, the edit mode, the
// question sheet, the delete on the background queue behind the "Deleting"
// panel, and every open screen brought up to date afterwards.
#pragma once

#include <QKeyEvent>
#include <QPointer>
#include <optional>

#include "delete/DeleteFlow.h"
#include "model/NodePath.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIProgressHUD.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"

class ZVDViewController;

class ScreenDeleteFlow {
public:
    explicit ScreenDeleteFlow(ZVDViewController& screen) : screen_(screen) {}
    ~ScreenDeleteFlow();
    ScreenDeleteFlow(const ScreenDeleteFlow&) = delete;
    ScreenDeleteFlow& operator=(const ScreenDeleteFlow&) = delete;

    // "Edit" when a child of the screen's node can go, else the red
    // "Delete" when the node itself can, else no button.
    void setUpDeleteButton();
    // Ctrl+E presses "Edit"/"Done", Shift+Delete the red "Delete" (or asks
    // about the keyboard's row where there is none); true when handled.
    bool keyPressed(const QKeyEvent& key);
    void toggleEditMode();
    void deleteNodeAtPath(const NodePath& path, std::optional<NSIndexPath> inIndex, bool withConfirmation);
    void clickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex);
    bool canDeleteRow(long row) const;
    void confirmDeleteOfRow(long row);
    // The context menu's Delete for a row: asks first ("Delete <path> (<size>)?",
    // or the delete flow's own question), then the delete flow.
    void confirmRowDelete(const NodePath& path, const NSIndexPath& indexPath);

    UIActionSheet* actionSheet() const { return actionSheet_; }
    UIBarButtonItem* editButton() const { return editButton_; }
    UIBarButtonItem* deleteButton() const { return deleteButton_; }
    std::optional<NodePath> deletePath() const { return deletePath_; }
    void setDeletePath(std::optional<NodePath> path) { deletePath_ = std::move(path); }
    std::optional<NSIndexPath> deleteIndexPath() const { return deleteIndexPath_; }
    void setDeleteIndexPath(std::optional<NSIndexPath> path) { deleteIndexPath_ = path; }

private:
    // The delete plan's question as an action sheet: the uninstall
    // confirmation, or a question naming what else goes.
    void showDeleteQuestion(const DeleteQuestion& question, const NodePath& path,
                            std::optional<NSIndexPath> indexPath);
    void deleteCompleted(UIProgressHUD* indicator, const DeletePlan& plan, const DeleteOutcome& outcome,
                         std::optional<NSIndexPath> indexPath);

    ZVDViewController& screen_;
    std::optional<NodePath> deletePath_;
    std::optional<NSIndexPath> deleteIndexPath_;
    QPointer<UIBarButtonItem> editButton_;
    QPointer<UIBarButtonItem> deleteButton_;
    QPointer<UIActionSheet> actionSheet_;
};
