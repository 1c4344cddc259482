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
    static constexpr double kRefreshInterval = 2.0;
    static constexpr double kDrillDownDelay = 0.25;

    Q_INVOKABLE explicit ZVDViewController(QObject* parent = nullptr);
    ~ZVDViewController() override;

    // A new screen from the storyboard for the device's idiom.
    static ZVDViewController* controller();
    // A screen for a child node of this one, already marked as scanned.
    ZVDViewController* controllerWithNode(const Ref<ZVDNode>& node);
    static UIColor colorByPaletteIndex(int64_t index);

    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool connectOutlet(const QString& name, QWidget* view) override;

    void updateData();
    void updateDataWithNode(const Ref<ZVDNode>& node);
    // The refresh timer's tick while the scan runs.
    void updateCurrentSize(NSTimer* timer);
    // The drill-down timer: pushes the screen for the node in the user info.
    void animationEnded(NSTimer* timer);
    // The slice-colour answer for a slice or row index.
    UIColor sliceColorAtIndex(size_t index) const;

    // The delete flow: the right bar button's actions, the edit mode's rows,
    // and a delete of the last node of a path (a row of this screen when the
    // index path is given, else the screen's own node).
    void toggleEditMode(UIBarButtonItem* sender);
    void deleteCurrentNode(UIBarButtonItem* sender);
    void deleteNodeAtPath(const NodePath& path, std::optional<NSIndexPath> inIndex, bool withConfirmation);
    bool canEditRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void commitEditingStyle(UITableView* tableView, UITableViewCellEditingStyle style,
                            const NSIndexPath& indexPath) override;
    // The answer to the uninstall confirmation.
    void clickedButtonAtIndex(UIActionSheet* actionSheet, long buttonIndex) override;
    // The uninstall confirmation while it is shown.
    UIActionSheet* actionSheet() const { return deletes_.actionSheet(); }
    // The rings shown in the pie's place when they are chosen.
    ScreenRings* rings() const { return rings_; }
    // The right bar button when it is "Edit"/"Done", or the red "Delete".
    UIBarButtonItem* editButton() const { return deletes_.editButton(); }
    UIBarButtonItem* deleteButton() const { return deletes_.deleteButton(); }
    // Whether the row's node can be deleted, and its delete after the question
    // the context menu's Delete asks.
    bool canDeleteRow(long row) const;
    void confirmDeleteOfRow(long row);

    // Table answers.
    long numberOfRowsInSection(UITableView* tableView, long section) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    std::optional<NSIndexPath> willSelectRowAtIndexPath(UITableView* tableView,
                                                        const NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    // Pie chart answers.
    size_t numberOfSlicesInPieChart(PieChartView* pieChart) override;
    double valueForSliceAtIndex(PieChartView* pieChart, size_t index) override;
    UIColor colorForSliceAtIndex(PieChartView* pieChart, size_t index) override;
    QString textForSliceAtIndex(PieChartView* pieChart, size_t index) override;
    bool willSelectSliceAtIndex(PieChartView* pieChart, size_t index) override;
    // Desktop additions: tooltips, type-ahead and the rows' context menu.
    QString toolTipForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    QString toolTipForSliceAtIndex(PieChartView* pieChart, size_t index) override;
    QString keyboardSearchTextForRowAtIndexPath(UITableView* tableView,
                                                const NSIndexPath& indexPath) override;
    void contextMenuRequestedForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath,
                                               const QRect& rowRect, const QPoint& globalPos) override;
    // The context menu while it is open (tests).
    QMenu* contextMenu() const { return rowMenu_.menu(); }
    // Document interaction.
    QWidget*
    documentInteractionControllerViewControllerForPreview(UIDocumentInteractionController* c) override;
    void documentInteractionControllerDidEndPreview(UIDocumentInteractionController* c) override;
    void documentInteractionControllerDidDismissOpenInMenu(UIDocumentInteractionController* c) override;
    void documentInteractionControllerDidDismissOptionsMenu(UIDocumentInteractionController* c) override;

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

    // Makes the session the first screen's scan runs: a whole scan of the
    // device unless a test gives another. Set before the view loads.
    using SessionFactory = ZVDScanDriver::SessionFactory;
    void setSessionFactory(SessionFactory factory) { scan_.setSessionFactory(std::move(factory)); }
    // Whether the sessions made by default count disk usage (allocated
    // blocks, hard links once); the window's choice for all its scans.
    static void setDiskUsage(bool on) { ZVDScanDriver::setDiskUsage(on); }
    static bool diskUsage() { return ZVDScanDriver::diskUsage(); }
    // --load: a saved scan shown in place of a scan. Each scan of the
    // screens gives its tree, deletes are off and the root's subtitle names
    // the scan's time. Set before the first screen is made.
    static void setSavedScan(Ref<ZVDNode> root, uint64_t capacity, std::time_t scanned) {
        ZVDScanDriver::setSavedScan(std::move(root), capacity, scanned);
    }
    // --compare: the earlier scan. Once a scan has finished, Ctrl+G opens
    // the "Changes" view of what grew since. Set before the first screen.
    static void setEarlierScan(Ref<ZVDNode> earlier) { ZVDScanDriver::setEarlierScan(std::move(earlier)); }
    // The scan's session once it has started.
    const std::shared_ptr<ScanSession>& scanSession() const { return scan_.session(); }
    // Stops a running scan; its completion still comes (on a running loop).
    // The application's quit and the screen's teardown do this.
    void cancelScan() { scan_.cancel(); }
    // The user stops the scan (Escape, the panel's Stop): the completion runs
    // as for a finished scan, on what was scanned so far.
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
