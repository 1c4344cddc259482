// The browser screen: the children of the last node of its node path as a pie
// chart and a table, the adapter of BrowserModel. The first screen also drives
// the scan of the device (ZVDScanDriver); the rows' menu is RowContextMenu's,
// the buttons, edit mode and deletes are ScreenDeleteFlow's, and the files
// handed to the desktop ScreenDocumentInteraction's.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "browse/BrowserModel.h"
#include "model/ZVDNode.h"
#include "platform/uikit/NSTimer.h"
#include "platform/uikit/PieChartView.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDocumentInteractionController.h"
#include "platform/uikit/UIProgressHUD.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"
#include "scan/ScanSession.h"
#include "ui/NodeToolTip.h"
#include "ui/RowContextMenu.h"
#include "ui/ScreenDeleteFlow.h"
#include "ui/ScreenDocumentInteraction.h"
#include "ui/ScreenRings.h"
#include "ui/ZVDScanDriver.h"

class ZVDViewController : public UIViewController,
                          public UITableViewDataSource,
                          public UITableViewDelegate,
                          public PieChartDataSource,
                          public PieChartDelegate,
                          public UIDocumentInteractionControllerDelegate,
                          public UIActionSheetDelegate {
    Q_OBJECT
public:
    static constexpr const char* kCellIdentifier = "MainTableViewCellID";
    static constexpr double kDrillDownDelay = 0.25;

    Q_INVOKABLE explicit ZVDViewController(QObject* parent = nullptr);
    ~ZVDViewController() override { cancelScan(); }

    // A new screen from the storyboard for the device's idiom.
    static ZVDViewController* controller();
    // A screen for a child node of this one, already marked as scanned.
    ZVDViewController* controllerWithNode(const Ref<ZVDNode>& node);
    static UIColor colorByPaletteIndex(int64_t index);

    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void didReceiveMemoryWarning() override { UIViewController::didReceiveMemoryWarning(); }
    bool connectOutlet(const QString& name, QWidget* view) override;

    void updateData() { updateDataWithNode(model_.shownNode()); }
    void updateDataWithNode(const Ref<ZVDNode>& node);
    // The refresh timer's tick while the scan runs: nothing while the root's
    // size is 0; else updateData, and the first such tick swaps the
    // "Scanning" panel for a spinner in the right slot.
    void updateCurrentSize(NSTimer*) { scan_.updateCurrentSize(); }
    // The drill-down timer: pushes the screen for the node in the user info.
    void animationEnded(NSTimer* timer);
    // The slice-colour answer for a slice or row index.
    UIColor sliceColorAtIndex(size_t index) const;

    // The delete flow (ScreenDeleteFlow's): the right bar button's actions,
    // the edit mode's rows, and a delete of the last node of a path (a row of
    // this screen when the index path is given, else the screen's own node).
    // Edit mode: "Done" and no back button; done: "Edit", the back button,
    // and every visible row's badge recoloured.
    void toggleEditMode(UIBarButtonItem*) { deletes_.toggleEditMode(); }
    void deleteCurrentNode(UIBarButtonItem*) {
        deleteNodeAtPath(currentPath().value_or(NodePath{}), std::nullopt, true);
    }
    // Input ignored behind "Deleting"; on the global queue an app or package
    // with confirmation asks "Uninstall %@?" first, else the deleter runs and
    // the completion (main queue) removes the node, refreshes every screen of
    // the stack, and deletes the row or pops this screen; a failure shows
    // "Delete failed".
    void deleteNodeAtPath(const NodePath& path, std::optional<NSIndexPath> inIndex, bool withConfirmation) {
        deletes_.deleteNodeAtPath(path, inIndex, withConfirmation);
    }
    bool canEditRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void commitEditingStyle(UITableView* tableView, UITableViewCellEditingStyle style,
                            const NSIndexPath& indexPath) override;
    // The answer to the uninstall confirmation: "Uninstall" calls
    // deleteNodeAtPath(deletePath, deleteIndexPath, no confirmation); any
    // answer clears both.
    void clickedButtonAtIndex(UIActionSheet* sheet, long buttonIndex) override {
        deletes_.clickedButtonAtIndex(sheet, buttonIndex);
    }
    // The uninstall confirmation while it is shown.
    UIActionSheet* actionSheet() const { return deletes_.actionSheet(); }
    // The rings shown in the pie's place when they are chosen.
    ScreenRings* rings() const { return rings_; }
    // The right bar button when it is "Edit"/"Done", or the red "Delete".
    UIBarButtonItem* editButton() const { return deletes_.editButton(); }
    UIBarButtonItem* deleteButton() const { return deletes_.deleteButton(); }
    // Whether the row's node can be deleted (once scanned, when
    // deleteKindForPath of currentPath + the row's node is not
    // DeleteKindNone), and its delete after the question the context menu's
    // Delete asks ("Delete <path> (<size>)?", or the delete flow's own).
    bool canDeleteRow(long row) const { return deletes_.canDeleteRow(row); }
    void confirmDeleteOfRow(long row) { deletes_.confirmDeleteOfRow(row); }

    // Table answers.
    long numberOfRowsInSection(UITableView*, long) override { return long(model_.rowCount()); }
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    std::optional<NSIndexPath> willSelectRowAtIndexPath(UITableView* tableView,
                                                        const NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    // Pie chart answers: 24 slices while scanning, 9 once scanned, when
    // slice 8 is the remainder (the sum of entries 8 to n-1).
    size_t numberOfSlicesInPieChart(PieChartView*) override { return model_.sliceCount(); }
    double valueForSliceAtIndex(PieChartView*, size_t i) override { return double(model_.sliceValue(i)); }
    UIColor colorForSliceAtIndex(PieChartView*, size_t i) override { return sliceColorAtIndex(i); }
    QString textForSliceAtIndex(PieChartView* pieChart, size_t index) override;
    bool willSelectSliceAtIndex(PieChartView* pieChart, size_t index) override;
    // Desktop additions: tooltips, type-ahead and the rows' context menu (no
    // tooltip and no menu while the scan runs).
    QString toolTipForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) override {
        return toolTipForRow(model_, indexPath.row);
    }
    QString toolTipForSliceAtIndex(PieChartView*, size_t index) override {
        return toolTipForSlice(model_, index);
    }
    QString keyboardSearchTextForRowAtIndexPath(UITableView* tableView,
                                                const NSIndexPath& indexPath) override;
    void contextMenuRequestedForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath, const QRect&,
                                               const QPoint& globalPos) override {
        rowMenu_.popup(indexPath, globalPos);
    }
    // The context menu while it is open (tests).
    QMenu* contextMenu() const { return rowMenu_.menu(); }
    // Document interaction: the preview is presented from the screen; the
    // end of the preview or of a menu deselects the lastPath row (animated),
    // clears lastPath and lets the controller go.
    QWidget*
    documentInteractionControllerViewControllerForPreview(UIDocumentInteractionController*) override {
        return view();
    }
    void documentInteractionControllerDidEndPreview(UIDocumentInteractionController*) override {
        documents_.end();
    }
    void documentInteractionControllerDidDismissOpenInMenu(UIDocumentInteractionController*) override {
        documents_.end();
    }
    void documentInteractionControllerDidDismissOptionsMenu(UIDocumentInteractionController*) override {
        documents_.end();
    }

    // Properties.
    bool doneScan() const { return model_.doneScan(); }
    void setDoneScan(bool done) { model_.setDoneScan(done); }
    UITableView* tableView() const { return tableView_; }
    PieChartView* chart() const { return chart_; }
    Ref<ZVDNode> root() const { return model_.root(); }
    void setRoot(const Ref<ZVDNode>& root) { model_.setRoot(root); }
    std::vector<Ref<ZVDNode>> currentNodes() const { return model_.currentNodes(); }
    void setCurrentNodes(std::vector<Ref<ZVDNode>> nodes) { model_.setCurrentNodes(std::move(nodes)); }
    // The browser model this screen shows: node path, listing, slices.
    const browse::BrowserModel& model() const { return model_; }
    NSTimer* currentSizeTimer() const { return scan_.currentSizeTimer(); }
    // Absent until the screen is loaded or given a node path.
    std::optional<NodePath> currentPath() const { return model_.currentPath(); }
    void setCurrentPath(std::optional<NodePath> path) { model_.setCurrentPath(std::move(path)); }
    std::optional<NSIndexPath> lastPath() const { return lastPath_; }
    void setLastPath(std::optional<NSIndexPath> path) { lastPath_ = path; }
    uint64_t diskSize() const { return diskSize_.load(); }
    void setDiskSize(uint64_t size) { diskSize_.store(size); }
    std::optional<NodePath> deletePath() const { return deletes_.deletePath(); }
    void setDeletePath(std::optional<NodePath> path) { deletes_.setDeletePath(std::move(path)); }
    std::optional<NSIndexPath> deleteIndexPath() const { return deletes_.deleteIndexPath(); }
    void setDeleteIndexPath(std::optional<NSIndexPath> path) { deletes_.setDeleteIndexPath(path); }
    UIProgressHUD* scanHUD() const { return scan_.scanHUD(); }
    UIBackgroundTaskIdentifier backgroundTask() const { return scan_.backgroundTask(); }
    // The document interaction controller while one is presented.
    UIDocumentInteractionController* documentController() const { return documents_.controller(); }

    // The first screen's scan, ZVDScanDriver's (its header says more): the
    // session a test gives (before the view loads); the window's disk-usage
    // choice, --load's saved scan and --compare's earlier one (before the
    // first screen); the session once started; the cancel at quit and
    // teardown, whose completion still comes; the user's stop (Escape, Stop),
    // after which the completion runs on what was scanned so far.
    using SessionFactory = ZVDScanDriver::SessionFactory;
    void setSessionFactory(SessionFactory factory) { scan_.setSessionFactory(std::move(factory)); }
    static void setDiskUsage(bool on) { ZVDScanDriver::setDiskUsage(on); }
    static bool diskUsage() { return ZVDScanDriver::diskUsage(); }
    static void setSavedScan(Ref<ZVDNode> root, uint64_t capacity, std::time_t scanned) {
        ZVDScanDriver::setSavedScan(std::move(root), capacity, scanned);
    }
    static void setEarlierScan(Ref<ZVDNode> earlier) { ZVDScanDriver::setEarlierScan(std::move(earlier)); }
    const std::shared_ptr<ScanSession>& scanSession() const { return scan_.session(); }
    void cancelScan() { scan_.cancel(); }
    void stopScan() { scan_.stop(); }
    bool scanStopped() const { return scan_.stopped(); }

signals:
    // The scan's completion has run.
    void scanFinished();

private:
    // The scan driver, the row menu and the delete side are this screen's
    // own parts.
    friend class ZVDScanDriver;
    friend class RowContextMenu;
    friend class ScreenDeleteFlow;

    // Each visible row's badge set to the slice colour of its position.
    void recolourVisibleRows();
    // Ctrl+E presses "Edit"/"Done", Shift+Delete the red "Delete" (or asks
    // about the keyboard's row where there is none).
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The folder branch of a row tap: pull out the slice, push the child's
    // screen a quarter second later, and hold input off until then.
    void drillDown(const NSIndexPath& indexPath, const Ref<ZVDNode>& node);

    browse::BrowserModel model_;
    QPointer<UITableView> tableView_;
    QPointer<PieChartView> chart_;
    QPointer<ScreenRings> rings_;
    std::optional<NSIndexPath> lastPath_;
    Ref<ZVDNode> lastNode_; // the node of lastPath_'s row when it was tapped
    std::atomic<uint64_t> diskSize_{0};
    ZVDScanDriver scan_;
    RowContextMenu rowMenu_;
    ScreenDeleteFlow deletes_;
    ScreenDocumentInteraction documents_;
};
