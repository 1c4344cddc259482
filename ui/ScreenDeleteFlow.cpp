#include "ui/ScreenDeleteFlow.h"

#include "model/SizeText.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "ui/UINavigationItem+Subtitle.h"
#include "ui/ZVDViewController.h"

namespace {

using browse::BrowserModel;

QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Takes the "Deleting" panel away and lets input in again.
void endDeleting(UIProgressHUD* indicator) {
    if (indicator) {
        indicator->hide();
        delete indicator;
    }
    UIApplication::sharedApplication().endIgnoringInteractionEvents();
}

} // namespace

ScreenDeleteFlow::~ScreenDeleteFlow() {
    if (actionSheet_) {
        actionSheet_->setDelegate(nullptr);
        actionSheet_->close();
    }
}

void ScreenDeleteFlow::setUpDeleteButton() {
    // "Edit" when canDeleteChildOfPath holds for currentPath, else a red
    // "Delete" when deleteKindForPath of it is not DeleteKindNone.
    BrowserModel::DeleteButton button = screen_.model().deleteButton();
    QPointer<ZVDViewController> self(&screen_);
    UIBarButtonItem* item = nullptr;
    if (button == BrowserModel::DeleteButton::Edit) {
        item = new UIBarButtonItem(QStringLiteral("Edit"), UIBarButtonItemStylePlain,
                                   [self](UIBarButtonItem* b) {
                                       if (self) self->toggleEditMode(b);
                                   });
        editButton_ = item;
    } else if (button == BrowserModel::DeleteButton::Delete) {
        item = new UIBarButtonItem(QStringLiteral("Delete"), UIBarButtonItemStylePlain,
                                   [self](UIBarButtonItem* b) {
                                       if (self) self->deleteCurrentNode(b);
                                   });
        item->setTintColor(UIColor::colorWithRed(216 / 255.0, 48 / 255.0, 48 / 255.0, 1));
        deleteButton_ = item;
    }
    if (!item) return;
    screen_.navigationItem()->setRightBarButtonItem(item);
    screen_.view()->installEventFilter(&screen_);
}

bool ScreenDeleteFlow::keyPressed(const QKeyEvent& key) {
    Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    UIBarButtonItem* shown = screen_.navigationItem()->rightBarButtonItem();
    UIBarButtonItem* wanted = nullptr;
    if (key.key() == Qt::Key_E && mods == Qt::ControlModifier)
        wanted = editButton_;
    else if (key.key() == Qt::Key_Delete && mods == Qt::ShiftModifier)
        wanted = deleteButton_;
    // Without the red "Delete", Shift+Delete asks about the keyboard's row.
    UITableView* table = screen_.tableView();
    if (key.key() == Qt::Key_Delete && mods == Qt::ShiftModifier && (!wanted || wanted != shown) && table &&
        canDeleteRow(table->keyboardRow())) {
        confirmDeleteOfRow(table->keyboardRow());
        return true;
    }
    if (!wanted || wanted != shown) return false;
    wanted->trigger();
    return true;
}

void ScreenDeleteFlow::toggleEditMode() {
    UITableView* table = screen_.tableView();
    if (!table) return;
    UINavigationItem* item = screen_.navigationItem();
    UIBarButtonItem* button = item->rightBarButtonItem();
    if (!table->isEditing()) {
        table->setEditing(true, true);
        if (button) button->setTitle(QStringLiteral("Done"));
        item->setHidesBackButton(true, true);
        return;
    }
    table->setEditing(false, true);
    if (button) button->setTitle(QStringLiteral("Edit"));
    item->setHidesBackButton(false, true);
    // Rows deleted while editing moved the others up with their old badges.
    screen_.recolourVisibleRows();
}

bool ScreenDeleteFlow::canDeleteRow(long row) const {
    return screen_.doneScan() && screen_.model().deleteKindOfRow(row) != DeleteKindNone;
}

void ScreenDeleteFlow::confirmDeleteOfRow(long row) {
    if (!canDeleteRow(row)) return;
    const BrowserModel& model = screen_.model();
    confirmRowDelete(model.pathWithChild(model.nodeAtRow(row)), NSIndexPath::indexPathForRow(row, 0));
}

void ScreenDeleteFlow::confirmRowDelete(const NodePath& path, const NSIndexPath& indexPath) {
    DeletePlan plan = planDelete(path, true);
    if (!plan.deletable() || !plan.question) return;
    // Uninstalls and deletes that take more than the row ask their question
    // in the delete flow.
    if (plan.mustConfirm()) {
        screen_.deleteNodeAtPath(path, indexPath, true);
        return;
    }
    showDeleteQuestion(*plan.question, path, indexPath);
}

void ScreenDeleteFlow::deleteNodeAtPath(const NodePath& path, std::optional<NSIndexPath> inIndex,
                                        bool withConfirmation) {
    // The plan: the kind (deleteKindForPath), the question and what goes with it.
    DeletePlan plan = planDelete(path);
    UIApplication::sharedApplication().beginIgnoringInteractionEvents();
    auto* hud = new UIProgressHUD(QRectF());
    hud->setText(QStringLiteral("Deleting"));
    hud->showInView(screen_.view());

    QPointer<ZVDViewController> self(&screen_);
    QPointer<UIProgressHUD> indicator(hud);
    dispatch::globalQueue().async([self, indicator, plan, inIndex, withConfirmation] {
        // Apps and packages ("Uninstall %@?"), and deletes that take more
        // than the node, ask first; the answer starts the delete again.
        if (plan.mustConfirm() && withConfirmation) {
            dispatch::mainQueue().sync([&] {
                if (self) self->deletes_.showDeleteQuestion(*plan.question, plan.path, inIndex);
            });
            dispatch::mainQueue().sync([&] { endDeleting(indicator); });
            return;
        }
        // The deleter the kind names (a kind outside 1-5 throws "Delete type
        // not implemented"), then which of its files are gone.
        DeleteOutcome outcome = runDelete(plan);
        dispatch::mainQueue().sync([&] {
            if (self)
                self->deletes_.deleteCompleted(indicator, plan, outcome, inIndex);
            else
                endDeleting(indicator);
        });
    });
}

void ScreenDeleteFlow::showDeleteQuestion(const DeleteQuestion& question, const NodePath& path,
                                          std::optional<NSIndexPath> indexPath) {
    QString title = text(question.title);
    if (!question.message.empty()) title += QLatin1Char('\n') + text(question.message);
    auto* sheet = new UIActionSheet(title, &screen_, QStringLiteral("Cancel"), text(question.confirmButton));
    actionSheet_ = sheet;
    if (indexPath)
        sheet->showInView(screen_.view());
    else
        sheet->showFromBarButtonItem(screen_.navigationItem()->rightBarButtonItem(), true);
    setDeletePath(path);
    setDeleteIndexPath(indexPath);
}

void ScreenDeleteFlow::clickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex) {
    if (sheet && buttonIndex == sheet->destructiveButtonIndex() && deletePath())
        screen_.deleteNodeAtPath(*deletePath(), deleteIndexPath(), false);
    setDeletePath(std::nullopt);
    setDeleteIndexPath(std::nullopt);
    actionSheet_ = nullptr;
}

void ScreenDeleteFlow::deleteCompleted(UIProgressHUD* indicator, const DeletePlan& plan,
                                       const DeleteOutcome& outcome, std::optional<NSIndexPath> indexPath) {
    endDeleting(indicator);
    const NodePath& path = plan.path;
    if (path.size() < 2) return;
    const Ref<ZVDNode>& parent = path[path.size() - 2];
    // On success removeNode(node, affectedNodes: the whole path); and, also
    // after a failure, the node of every file that is gone, wherever filed.
    applyDelete(plan, outcome);
    if (!outcome.result) {
        // "Delete failed": the package deleter's message, else "Deletion
        // failed for some or all of the files.".
        auto* alert = new UIAlertView(QString::fromLatin1(kDeleteFailedTitle), text(outcome.failureMessage()),
                                      nullptr, QStringLiteral("Close"));
        alert->show();
        if (outcome.removedFiles.empty()) return;
    }
    UINavigationController* nc = screen_.navigationController();
    if (nc)
        for (UIViewController* vc : nc->viewControllers())
            if (auto* screen = qobject_cast<ZVDViewController*>(vc); screen && screen != &screen_)
                screen->updateData();
    NodePath current = screen_.currentPath().value_or(NodePath{});
    if (!current.empty())
        Subtitle::setSubtitle(screen_.navigationItem(), text(sizeText(current.back()->size())));
    std::vector<Ref<ZVDNode>> left = parent->getNodes();
    if (indexPath && outcome.result && left.size() + 1 == screen_.model().rowCount()) {
        // The row's node went, and only it.
        screen_.setCurrentNodes(std::move(left));
        if (PieChartView* chart = screen_.chart()) chart->reloadData();
        if (ScreenRings* rings = screen_.rings()) rings->reload();
        if (UITableView* table = screen_.tableView()) {
            table->deleteRowsAtIndexPaths({*indexPath}, UITableViewRowAnimationAutomatic);
            // Outside edit mode no "Done" recolours the badges that moved up.
            if (!table->isEditing()) screen_.recolourVisibleRows();
        }
    } else if (!indexPath && !isLinked(path)) {
        if (nc) nc->popViewControllerAnimated(true);
    } else {
        // Part of the node went, or more than its row: what is left.
        screen_.updateData();
    }
}
