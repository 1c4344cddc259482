#include "ui/ZVDViewController.h"

#include <QKeyEvent>
#include <algorithm>
#include <optional>

#include "export/ScanComparison.h"
#include "model/SizeText.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UIView.h"
#include "ui/Registration.h"
#include "ui/ScreenRings.h"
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
    : UIViewController(parent), scan_(*this), rowMenu_(*this), deletes_(*this), documents_(*this) {}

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
        // Idle timer off, "Scanning" over the chart (its progress line, Stop
        // and Escape), diskSize += the disks' capacities, the scan task on the
        // global queue, the 2 s refresh timer. Its completion: idle timer on,
        // title "Disk", "%@ used out of %@", doneScan, children by size,
        // updateData, the timer stopped, the spinner (or a panel still shown)
        // gone; with an earlier scan, the "Changes" view on Ctrl+G.
        scan_.start();
        return;
    }
    if (Ref<ZVDNode> r = root()) r->setSort(true);
    updateData();
    Ref<ZVDNode> shown = model_.shownNode();
    if (!shown) return;
    navigationItem()->setTitle(text(shown->name()));
    Subtitle::setSubtitle(navigationItem(), text(sizeText(shown->size())));
    // "Edit" (toggleEditMode) when canDeleteChildOfPath holds for currentPath,
    // else a red "Delete" (deleteCurrentNode) when deleteKindForPath of it is
    // not DeleteKindNone, else none.
    deletes_.setUpDeleteButton();
}

// Refreshing.

void ZVDViewController::updateDataWithNode(const Ref<ZVDNode>& node) {
    if (!node) return;
    // currentNodes := getNodes; the pie reloads on that order; while
    // scanning the rows are then sorted by compareSize.
    model_.updateDataWithNode(node, [this] {
        if (chart_) chart_->reloadData();
    });
    if (tableView_) tableView_->reloadData();
    if (rings_) rings_->reload();
    // "%@ used out of %@" on the root (with a saved scan's time, and
    // " (stopped)" after a stop), else the node's size text.
    Subtitle::setSubtitle(navigationItem(),
                          model_.showsRoot(node) ? scan_.rootSubtitle() : text(model_.subtitle(diskSize())));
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
    browse::Rgb c = browse::sliceRgb(model_.sliceColorAtIndex(i));
    return UIColor::colorWithRed(c.red, c.green, c.blue, 1);
}

// Table answers.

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

QString ZVDViewController::textForSliceAtIndex(PieChartView*, size_t i) {
    return text(model_.sliceText(i));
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
    documents_.presentFromSlice(index);
    didSelectRowAtIndexPath(tableView_, ip);
    documents_.presentFromSlice(std::nullopt);
    return false;
}

void ZVDViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    Ref<ZVDNode> node = model_.nodeAtRow(indexPath.row);
    if (!node) return;
    // A file: the preview, else the Open-In menu, else the options menu, the
    // menus from the tapped row or slice (the screen's view without either).
    if (node->hasFilename() && !node->filename().empty())
        documents_.openFile(node, indexPath.row);
    else
        drillDown(indexPath, node);
    setLastPath(indexPath);
    lastNode_ = node;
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

// Type-ahead: a row is found by its name.

QString ZVDViewController::keyboardSearchTextForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    Ref<ZVDNode> node = model_.nodeAtRow(indexPath.row);
    return node ? text(node->name()) : QString();
}

// Deleting.

bool ZVDViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view() || event->type() != QEvent::KeyPress)
        return UIViewController::eventFilter(watched, event);
    // Ctrl+E presses "Edit"/"Done", Shift+Delete the red "Delete" or asks
    // about the keyboard's row.
    return deletes_.keyPressed(*static_cast<QKeyEvent*>(event));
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
