#include "ui/ZVDViewController.h"

#include <QKeyEvent>
#include <QUrl>
#include <algorithm>
#include <optional>

#include "delete/DeleteFlow.h"
#include "export/ReportText.h"
#include "export/ScanComparison.h"
#include "model/NodePath.h"
#include "model/SizeText.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UIView.h"
#include "ui/Registration.h"
#include "ui/ScreenRings.h"
#include "ui/UIColor+HSL.h"
#include "ui/UINavigationItem+Subtitle.h"
#include "ui/ZVDTableViewCell.h"

namespace {

using browse::BrowserModel;
constexpr size_t kRemainder = BrowserModel::kRemainder;

QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

ZVDViewController::ZVDViewController(QObject* parent)
    : UIViewController(parent), scan_(*this), rowMenu_(*this) {}

ZVDViewController::~ZVDViewController() {
    cancelScan();
    if (actionSheet_) {
        actionSheet_->setDelegate(nullptr);
        actionSheet_->close();
    }
    if (documentController_) documentController_->setDelegate(nullptr);
}

// Making screens.

ZVDViewController* ZVDViewController::controller() {
    registerScreenClasses();
    bool pad = UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPad;
    auto storyboard =
        UIStoryboard::storyboardWithName(pad ? QStringLiteral("Main_iPad") : QStringLiteral("Main_iPhone"));
    if (!storyboard) return nullptr;
    UIViewController* vc =
        storyboard->instantiateViewControllerWithIdentifier(QStringLiteral("ZVDViewController"));
    auto* screen = qobject_cast<ZVDViewController*>(vc);
    if (!screen) delete vc;
    return screen;
}

ZVDViewController* ZVDViewController::controllerWithNode(const Ref<ZVDNode>& node) {
    ZVDViewController* child = controller();
    if (!child) return nullptr;
    child->setRoot(root());
    child->setDoneScan(true);
    child->setCurrentPath(model_.pathWithChild(node));
    return child;
}

bool ZVDViewController::connectOutlet(const QString& name, QWidget* view) {
    if (name == QLatin1String("tableView")) {
        tableView_ = qobject_cast<UITableView*>(view);
        if (tableView_) {
            tableView_->setDataSource(this);
            tableView_->setDelegate(this);
        }
        return tableView_ != nullptr;
    }
    if (name == QLatin1String("chart")) {
        chart_ = qobject_cast<PieChartView*>(view);
        return chart_ != nullptr;
    }
    return false;
}

void ZVDViewController::awakeFromNib() {
    UIViewController::awakeFromNib();
    setDiskSize(0);
    setCurrentPath(std::nullopt);
    if (std::optional<std::time_t> scanned = ZVDScanDriver::savedScanTime()) model_.setSavedScan(*scanned);
}

void ZVDViewController::didReceiveMemoryWarning() {
    UIViewController::didReceiveMemoryWarning();
}

void ZVDViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (tableView_) tableView_->registerClass<ZVDTableViewCell>(QString::fromLatin1(kCellIdentifier));
    if (!currentPath()) setCurrentPath(NodePath{});
    if (chart_) {
        chart_->setDataSource(this);
        chart_->setDelegate(this);
        chart_->setShowLabel(UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPad);
        chart_->setShowPercentage(false);
        chart_->setAnimationSpeed(0.5);
        rings_ = new ScreenRings(this);
    }
    if (!doneScan()) {
        startScan();
        return;
    }
    if (Ref<ZVDNode> r = root()) r->setSort(true);
    updateData();
    Ref<ZVDNode> shown = model_.shownNode();
    if (!shown) return;
    navigationItem()->setTitle(text(shown->name()));
    Subtitle::setSubtitle(navigationItem(), text(sizeText(shown->size())));
    setUpDeleteButton();
}

// Refreshing.

void ZVDViewController::updateData() {
    updateDataWithNode(model_.shownNode());
}

void ZVDViewController::updateDataWithNode(const Ref<ZVDNode>& node) {
    if (!node) return;
    // currentNodes := getNodes; the pie reloads on that order; while
    // scanning the rows are then sorted by compareSize.
    model_.updateDataWithNode(node, [this] {
        if (chart_) chart_->reloadData();
    });
    if (tableView_) tableView_->reloadData();
    if (rings_) rings_->reload();
    // "%@ used out of %@" on the root (with " (stopped)" after a stop),
    // else the node's size text.
    Subtitle::setSubtitle(navigationItem(), model_.showsRoot(node) ? rootSubtitle(node->size())
                                                                   : text(model_.subtitle(diskSize())));
}

QString ZVDViewController::rootSubtitle(uint64_t used) const {
    // A stopped scan's totals are partial, and say so.
    return text(usedOutOf(used, diskSize())) + (scanStopped() ? QStringLiteral(" (stopped)") : QString());
}

// Colours.

UIColor ZVDViewController::colorByPaletteIndex(int64_t index) {
    browse::Rgb c = browse::paletteColor(index);
    return UIColor::colorWithRed(c.red, c.green, c.blue, 1);
}

UIColor ZVDViewController::sliceColorAtIndex(size_t i) const {
    // k: while scanning the child's creation index, else the position; from
    // the tenth index on (scanning) entry k mod 8 at a saturation divided by
    // 2^(k div 8); once scanned the grey from 8 on.
    browse::SliceColor k = model_.sliceColorAtIndex(i);
    UIColor base = colorByPaletteIndex(k.paletteIndex);
    if (k.paleness == 0) return base;
    double h = 0, s = 0, l = 0;
    HSL::getHue(base, &h, &s, &l, nullptr);
    return HSL::colorWithHue(h, s / double(uint64_t(1) << k.paleness), l, 1);
}

// Table answers.

long ZVDViewController::numberOfRowsInSection(UITableView*, long) {
    return long(model_.rowCount());
}

UITableViewCell* ZVDViewController::cellForRowAtIndexPath(UITableView* tv, const NSIndexPath& indexPath) {
    auto* cell = static_cast<ZVDTableViewCell*>(
        tv->dequeueReusableCellWithIdentifier(QString::fromLatin1(kCellIdentifier), indexPath));
    if (!cell) return nullptr;
    Ref<ZVDNode> node = model_.nodeAtRow(indexPath.row);
    if (!node) return cell;
    cell->textLabel()->setText(text(node->name()));
    cell->setNodeColor(sliceColorAtIndex(size_t(indexPath.row)));
    std::string detail = sizeText(node->size());
    // Comparing: the row's change since the earlier scan after its size.
    if (const ScanComparison* c = ZVDScanDriver::comparisonOf(root()))
        detail += "  " + changeText(c->sizeBefore(*node), node->size());
    cell->detailTextLabel()->setText(text(detail));
    return cell;
}

// Pie chart answers.

// 24 slices while scanning, 9 once scanned.
size_t ZVDViewController::numberOfSlicesInPieChart(PieChartView*) {
    return model_.sliceCount();
}

// Once scanned, slice 8 is the remainder: the sum of entries 8 to n-1.
double ZVDViewController::valueForSliceAtIndex(PieChartView*, size_t i) {
    return double(model_.sliceValue(i));
}

UIColor ZVDViewController::colorForSliceAtIndex(PieChartView*, size_t i) {
    return sliceColorAtIndex(i);
}

QString ZVDViewController::textForSliceAtIndex(PieChartView*, size_t i) {
    return text(model_.sliceText(i));
}

// The scan.

void ZVDViewController::startScan() {
    // Idle timer off, "Scanning" over the chart, diskSize += the disks'
    // capacities, the scan task on the global queue, the 2 s refresh timer.
    scan_.start();
}

void ZVDViewController::updateCurrentSize(NSTimer*) {
    // Nothing while the root's size is 0; else updateData, and the first
    // such tick swaps the "Scanning" panel for a spinner in the right slot.
    scan_.updateCurrentSize();
}

void ZVDViewController::scanCompleted() {
    // Idle timer on, title "Disk", "%@ used out of %@", doneScan, children by
    // size, updateData, the timer stopped, the spinner gone.
    scan_.completed();
}

// Taps, drill-down and the return to the screen.

std::optional<NSIndexPath> ZVDViewController::willSelectRowAtIndexPath(UITableView*,
                                                                       const NSIndexPath& indexPath) {
    if (doneScan()) return indexPath;
    return std::nullopt;
}

bool ZVDViewController::willSelectSliceAtIndex(PieChartView*, size_t index) {
    if (!doneScan()) return false;
    if (index >= kRemainder) return false;
    if (!tableView_ || tableView_->isEditing()) return false;
    NSIndexPath ip = NSIndexPath::indexPathForRow(long(index), 0);
    tableView_->selectRowAtIndexPath(ip, true, UITableViewScrollPositionMiddle);
    // A file's menus open from the slice that was tapped.
    presentRect_ = chart_ ? chart_->anchorRectForSliceAtIndex(index) : QRect();
    presentView_ = chart_.data();
    didSelectRowAtIndexPath(tableView_, ip);
    return false;
}

void ZVDViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    Ref<ZVDNode> node = model_.nodeAtRow(indexPath.row);
    if (!node) {
        presentView_ = nullptr;
        return;
    }
    if (!presentView_ && tableView_) {
        presentRect_ = tableView_->viewportRectForRow(indexPath.row);
        presentView_ = tableView_->viewport();
    }
    if (node->hasFilename() && !node->filename().empty())
        openFile(node);
    else
        drillDown(indexPath, node);
    presentView_ = nullptr;
    setLastPath(indexPath);
    lastNode_ = node;
}

void ZVDViewController::openFile(const Ref<ZVDNode>& node) {
    if (documentController_) {
        documentController_->setDelegate(nullptr);
        documentController_->deleteLater();
    }
    QUrl url = QUrl::fromLocalFile(rowMenu_.desktopPath(node->filename()));
    documentController_ = UIDocumentInteractionController::interactionControllerWithURL(url, this);
    documentController_->setDelegate(this);
    QWidget* v = presentView_ ? presentView_.data() : view();
    QRect from = presentView_ ? presentRect_ : v->rect();
    bool presented = documentController_->presentPreviewAnimated(true) ||
                     documentController_->presentOpenInMenuFromRect(from, v, true) ||
                     documentController_->presentOptionsMenuFromRect(from, v, true);
    if (!presented && documentController_) {
        documentController_->setDelegate(nullptr);
        documentController_->deleteLater();
        documentController_ = nullptr;
    }
}

void ZVDViewController::drillDown(const NSIndexPath& indexPath, const Ref<ZVDNode>& node) {
    if (chart_)
        chart_->setSliceSelectedAtIndex(BrowserModel::sliceOfRow(size_t(std::max(0L, indexPath.row))));
    QPointer<ZVDViewController> target(this);
    NSTimer::scheduledTimerWithTimeInterval(
        kDrillDownDelay, this,
        [target](NSTimer* t) {
            if (target) target->animationEnded(t);
        },
        std::any(node), false);
    setUserInteractionEnabled(tableView_, false);
    setUserInteractionEnabled(chart_, false);
    if (UINavigationController* nc = navigationController())
        setUserInteractionEnabled(nc->navigationBar(), false);
}

// Tooltips, type-ahead and the context menu.

QString ZVDViewController::toolTipForNodes(const std::vector<Ref<ZVDNode>>& nodes, const QString& name) {
    Ref<ZVDNode> parent = model_.shownNode();
    if (!parent || nodes.empty()) return QString();
    uint64_t size = 0, files = 0;
    for (const Ref<ZVDNode>& n : nodes) {
        size += n->size();
        files += model_.filesBelow(*n);
    }
    double share = model_.shareOfShown(size);
    QString shareText =
        QString::number(share, 'f', 1).replace(QLatin1Char('.'), text(foundation::userDecimalMark()));
    QString filesText = files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
    return QStringLiteral("<b>%1</b><br>%2<br>%3% of %4<br>%5")
        .arg(name.toHtmlEscaped(), text(sizeText(size)), shareText, text(parent->name()).toHtmlEscaped(),
             filesText);
}

QString ZVDViewController::toolTipForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    // While the scan runs the tree is still being written: no tooltips.
    if (!doneScan()) return QString();
    Ref<ZVDNode> node = model_.nodeAtRow(indexPath.row);
    return node ? toolTipForNodes({node}, text(node->name())) : QString();
}

QString ZVDViewController::toolTipForSliceAtIndex(PieChartView*, size_t index) {
    if (!doneScan()) return QString();
    std::vector<Ref<ZVDNode>> nodes = model_.nodesOfSlice(index);
    if (nodes.empty()) return QString();
    if (index < kRemainder) return toolTipForNodes(nodes, text(nodes[0]->name()));
    return toolTipForNodes(nodes, QStringLiteral("%1 more items").arg(nodes.size()));
}

QString ZVDViewController::keyboardSearchTextForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    Ref<ZVDNode> node = model_.nodeAtRow(indexPath.row);
    return node ? text(node->name()) : QString();
}

void ZVDViewController::contextMenuRequestedForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath,
                                                              const QRect&, const QPoint& globalPos) {
    // No menu while the scan runs; else the row's, from the pointer.
    if (!doneScan() || !tableView_) return;
    rowMenu_.popup(indexPath, globalPos);
}

bool ZVDViewController::canDeleteRow(long row) const {
    return doneScan() && model_.deleteKindOfRow(row) != DeleteKindNone;
}

void ZVDViewController::confirmDeleteOfRow(long row) {
    if (!canDeleteRow(row)) return;
    confirmRowDelete(model_.pathWithChild(model_.nodeAtRow(row)), NSIndexPath::indexPathForRow(row, 0));
}

void ZVDViewController::confirmRowDelete(const NodePath& path, const NSIndexPath& indexPath) {
    DeletePlan plan = planDelete(path, true);
    if (!plan.deletable() || !plan.question) return;
    // Uninstalls and deletes that take more than the row ask their question
    // in the delete flow.
    if (plan.mustConfirm()) {
        deleteNodeAtPath(path, indexPath, true);
        return;
    }
    showDeleteQuestion(*plan.question, path, indexPath);
}

void ZVDViewController::animationEnded(NSTimer* timer) {
    const auto* node = std::any_cast<Ref<ZVDNode>>(&timer->userInfo());
    if (node && *node) {
        if (ZVDViewController* child = controllerWithNode(*node)) {
            if (UINavigationController* nc = navigationController())
                nc->pushViewController(child, true);
            else
                delete child;
        }
    }
    if (UINavigationController* nc = navigationController())
        setUserInteractionEnabled(nc->navigationBar(), true);
    setUserInteractionEnabled(chart_, true);
    setUserInteractionEnabled(tableView_, true);
}

void ZVDViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    std::optional<NSIndexPath> last = lastPath();
    if (tableView_ && last) tableView_->deselectRowAtIndexPath(*last, true);
    // The keyboard's row follows the item the user came from, wherever a
    // refresh (a delete below) has put it.
    if (tableView_ && lastNode_)
        if (std::optional<size_t> r = model_.rowOfNode(lastNode_.get())) tableView_->setKeyboardRow(long(*r));
    lastNode_ = Ref<ZVDNode>();
    if (chart_)
        chart_->setSliceDeselectedAtIndex(
            BrowserModel::sliceOfRow(size_t(last ? std::max(0L, last->row) : 0)));
    setLastPath(std::nullopt);
    if (tableView_) tableView_->setFocus();
}

QWidget*
ZVDViewController::documentInteractionControllerViewControllerForPreview(UIDocumentInteractionController*) {
    return view();
}

void ZVDViewController::endDocumentInteraction() {
    std::optional<NSIndexPath> last = lastPath();
    if (tableView_ && last) tableView_->deselectRowAtIndexPath(*last, true);
    setLastPath(std::nullopt);
    // The controller goes once its presentation has ended.
    if (documentController_) {
        documentController_->setDelegate(nullptr);
        documentController_->deleteLater();
        documentController_ = nullptr;
    }
}

void ZVDViewController::documentInteractionControllerDidEndPreview(UIDocumentInteractionController*) {
    endDocumentInteraction();
}

void ZVDViewController::documentInteractionControllerDidDismissOpenInMenu(UIDocumentInteractionController*) {
    endDocumentInteraction();
}

void ZVDViewController::documentInteractionControllerDidDismissOptionsMenu(UIDocumentInteractionController*) {
    endDocumentInteraction();
}

// Deleting.

void ZVDViewController::setUpDeleteButton() {
    // "Edit" when canDeleteChildOfPath holds for currentPath, else a red
    // "Delete" when deleteKindForPath of it is not DeleteKindNone.
    BrowserModel::DeleteButton button = model_.deleteButton();
    QPointer<ZVDViewController> self(this);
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
    navigationItem()->setRightBarButtonItem(item);
    view()->installEventFilter(this);
}

bool ZVDViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view() || event->type() != QEvent::KeyPress)
        return UIViewController::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    UIBarButtonItem* shown = navigationItem()->rightBarButtonItem();
    UIBarButtonItem* wanted = nullptr;
    if (key->key() == Qt::Key_E && mods == Qt::ControlModifier)
        wanted = editButton_;
    else if (key->key() == Qt::Key_Delete && mods == Qt::ShiftModifier)
        wanted = deleteButton_;
    // Without the red "Delete", Shift+Delete asks about the keyboard's row.
    if (key->key() == Qt::Key_Delete && mods == Qt::ShiftModifier && (!wanted || wanted != shown) &&
        tableView_ && canDeleteRow(tableView_->keyboardRow())) {
        confirmDeleteOfRow(tableView_->keyboardRow());
        return true;
    }
    if (!wanted || wanted != shown) return false;
    wanted->trigger();
    return true;
}

void ZVDViewController::toggleEditMode(UIBarButtonItem*) {
    if (!tableView_) return;
    UIBarButtonItem* button = navigationItem()->rightBarButtonItem();
    if (!tableView_->isEditing()) {
        tableView_->setEditing(true, true);
        if (button) button->setTitle(QStringLiteral("Done"));
        navigationItem()->setHidesBackButton(true, true);
        return;
    }
    tableView_->setEditing(false, true);
    if (button) button->setTitle(QStringLiteral("Edit"));
    navigationItem()->setHidesBackButton(false, true);
    // Rows deleted while editing moved the others up with their old badges.
    recolourVisibleRows();
}

void ZVDViewController::recolourVisibleRows() {
    if (!tableView_) return;
    for (const NSIndexPath& ip : tableView_->indexPathsForVisibleRows())
        if (auto* cell = static_cast<ZVDTableViewCell*>(tableView_->cellForRowAtIndexPath(ip)))
            cell->setNodeColor(sliceColorAtIndex(size_t(ip.row)));
}

bool ZVDViewController::canEditRowAtIndexPath(UITableView* tv, const NSIndexPath& indexPath) {
    // deleteKindForPath of currentPath + the row's node, in editing mode only.
    if (!tv || !tv->isEditing()) return false;
    return model_.deleteKindOfRow(indexPath.row) != DeleteKindNone;
}

void ZVDViewController::commitEditingStyle(UITableView*, UITableViewCellEditingStyle,
                                           const NSIndexPath& indexPath) {
    Ref<ZVDNode> node = model_.nodeAtRow(indexPath.row);
    if (!node) return;
    deleteNodeAtPath(model_.pathWithChild(node), indexPath, true);
}

void ZVDViewController::deleteCurrentNode(UIBarButtonItem*) {
    deleteNodeAtPath(currentPath().value_or(NodePath{}), std::nullopt, true);
}

namespace {

// Takes the "Deleting" panel away and lets input in again.
void endDeleting(UIProgressHUD* indicator) {
    if (indicator) {
        indicator->hide();
        delete indicator;
    }
    UIApplication::sharedApplication().endIgnoringInteractionEvents();
}

} // namespace

void ZVDViewController::deleteNodeAtPath(const NodePath& path, std::optional<NSIndexPath> inIndex,
                                         bool withConfirmation) {
    // The plan: the kind (deleteKindForPath), the question and what goes with it.
    DeletePlan plan = planDelete(path);
    UIApplication::sharedApplication().beginIgnoringInteractionEvents();
    auto* hud = new UIProgressHUD(QRectF());
    hud->setText(QStringLiteral("Deleting"));
    hud->showInView(view());

    QPointer<ZVDViewController> self(this);
    QPointer<UIProgressHUD> indicator(hud);
    dispatch::globalQueue().async([self, indicator, plan, inIndex, withConfirmation] {
        // Apps and packages ("Uninstall %@?"), and deletes that take more
        // than the node, ask first; the answer starts the delete again.
        if (plan.mustConfirm() && withConfirmation) {
            dispatch::mainQueue().sync([&] {
                if (self) self->showDeleteQuestion(*plan.question, plan.path, inIndex);
            });
            dispatch::mainQueue().sync([&] { endDeleting(indicator); });
            return;
        }
        // The deleter the kind names (a kind outside 1-5 throws "Delete type
        // not implemented"), then which of its files are gone.
        DeleteOutcome outcome = runDelete(plan);
        dispatch::mainQueue().sync([&] {
            if (self)
                self->deleteCompleted(indicator, plan, outcome, inIndex);
            else
                endDeleting(indicator);
        });
    });
}

void ZVDViewController::showDeleteQuestion(const DeleteQuestion& question, const NodePath& path,
                                           std::optional<NSIndexPath> indexPath) {
    QString title = text(question.title);
    if (!question.message.empty()) title += QLatin1Char('\n') + text(question.message);
    auto* sheet = new UIActionSheet(title, this, QStringLiteral("Cancel"), text(question.confirmButton));
    actionSheet_ = sheet;
    if (indexPath)
        sheet->showInView(view());
    else
        sheet->showFromBarButtonItem(navigationItem()->rightBarButtonItem(), true);
    setDeletePath(path);
    setDeleteIndexPath(indexPath);
}

void ZVDViewController::clickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex) {
    if (sheet && buttonIndex == sheet->destructiveButtonIndex() && deletePath())
        deleteNodeAtPath(*deletePath(), deleteIndexPath(), false);
    setDeletePath(std::nullopt);
    setDeleteIndexPath(std::nullopt);
    actionSheet_ = nullptr;
}

void ZVDViewController::deleteCompleted(UIProgressHUD* indicator, const DeletePlan& plan,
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
    UINavigationController* nc = navigationController();
    if (nc)
        for (UIViewController* vc : nc->viewControllers())
            if (auto* screen = qobject_cast<ZVDViewController*>(vc); screen && screen != this)
                screen->updateData();
    NodePath current = currentPath().value_or(NodePath{});
    if (!current.empty()) Subtitle::setSubtitle(navigationItem(), text(sizeText(current.back()->size())));
    std::vector<Ref<ZVDNode>> left = parent->getNodes();
    if (indexPath && outcome.result && left.size() + 1 == model_.rowCount()) {
        // The row's node went, and only it.
        setCurrentNodes(std::move(left));
        if (chart_) chart_->reloadData();
        if (rings_) rings_->reload();
        if (tableView_) {
            tableView_->deleteRowsAtIndexPaths({*indexPath}, UITableViewRowAnimationAutomatic);
            // Outside edit mode no "Done" recolours the badges that moved up.
            if (!tableView_->isEditing()) recolourVisibleRows();
        }
    } else if (!indexPath && !isLinked(path)) {
        if (nc) nc->popViewControllerAnimated(true);
    } else {
        // Part of the node went, or more than its row: what is left.
        updateData();
    }
}
