#include "ui/ZVDScanDriver.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QLocale>
#include <QStringList>

#include "export/ScanComparison.h"
#include "model/NodePath.h"
#include "model/SizeText.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/UIView.h"
#include "ui/ChangesView.h"
#include "ui/UINavigationItem+Subtitle.h"
#include "ui/ZVDViewController.h"

namespace {

QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

struct SavedScan {
    Ref<ZVDNode> root;
    uint64_t capacity = 0;
    std::time_t scanned = 0;
};
std::optional<SavedScan>& savedScan() {
    static std::optional<SavedScan> saved;
    return saved;
}

Ref<ZVDNode>& earlierScan() {
    static Ref<ZVDNode> earlier;
    return earlier;
}
// The nodes the "Changes" view lists at most.
constexpr size_t kChangesListed = 500;
// The last finished scan compared with the earlier one, and the tree it
// holds the nodes of: every screen's rows show their change from it.
struct Compared {
    Ref<ZVDNode> root;
    std::shared_ptr<ScanComparison> comparison;
};
Compared& compared() {
    static Compared c;
    return c;
}

std::atomic<bool>& diskUsageChoice() {
    static std::atomic<bool> on{false};
    return on;
}

} // namespace

ZVDScanDriver::ZVDScanDriver(ZVDViewController& screen)
    : screen_(screen), shared_(std::make_shared<Shared>()) {}

ZVDScanDriver::~ZVDScanDriver() {
    cancel();
    delete scanHUD_;
}

void ZVDScanDriver::setSavedScan(Ref<ZVDNode> root, uint64_t capacity, std::time_t scanned) {
    if (root)
        savedScan() = SavedScan{std::move(root), capacity, scanned};
    else
        savedScan().reset();
}

std::optional<std::time_t> ZVDScanDriver::savedScanTime() {
    if (!savedScan()) return std::nullopt;
    return savedScan()->scanned;
}

void ZVDScanDriver::setEarlierScan(Ref<ZVDNode> earlier) {
    earlierScan() = std::move(earlier);
    compared() = {};
}

const ScanComparison* ZVDScanDriver::comparisonOf(const Ref<ZVDNode>& root) {
    const Compared& c = compared();
    return c.comparison && c.root == root ? c.comparison.get() : nullptr;
}

void ZVDScanDriver::setDiskUsage(bool on) {
    diskUsageChoice() = on;
}
bool ZVDScanDriver::diskUsage() {
    return diskUsageChoice();
}

void ZVDScanDriver::start() {
    compared() = {}; // of the tree this scan replaces
    UIApplication& app = UIApplication::sharedApplication();
    app.setIdleTimerDisabled(true);
    scanHUD_ = new UIProgressHUD(QRectF());
    scanHUD_->setText(QStringLiteral("Scanning"));
    scanHUD_->showInView(screen_.chart() ? static_cast<QWidget*>(screen_.chart()) : screen_.view());
    // The session measures the disks and makes the root "Disk", listed in
    // creation order while the walk runs.
    if (sessionFactory_)
        session_ = sessionFactory_();
    else if (savedScan())
        session_ = std::make_shared<ScanSession>(savedScan()->root, savedScan()->capacity);
    else
        session_ = std::make_shared<ScanSession>();
    session_->setDiskUsage(diskUsage());
    screen_.setDiskSize(screen_.diskSize() + session_->diskSize());
    screen_.setRoot(session_->root());
    screen_.setCurrentPath(NodePath{session_->root()});
    // The panel's second line: files and bytes so far, without the tree's
    // lock; also the spinner's tooltip once the panel has gone.
    ZVDViewController* screen = &screen_;
    scanHUD_->setDetailText(progressText());
    scanHUD_->setButton(QStringLiteral("Stop"), [screen] { screen->stopScan(); });
    progressTimer_ = new QTimer(screen);
    QObject::connect(progressTimer_, &QTimer::timeout, screen, [this, screen] {
        QString progress = progressText();
        if (scanHUD_) scanHUD_->setDetailText(progress);
        if (UIBarButtonItem* right = screen->navigationItem()->rightBarButtonItem())
            if (QWidget* spinner = right->customView()) spinner->setToolTip(progress);
    });
    progressTimer_->start(kProgressMs);
    stopAction_ = new QAction(screen->view());
    stopAction_->setObjectName(QStringLiteral("stopScanAction"));
    stopAction_->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction_->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(stopAction_, &QAction::triggered, screen, &ZVDViewController::stopScan);
    screen->view()->addAction(stopAction_);
    // Closing the window ends the loop: the walk stops rather than hold the
    // process until it has read the whole device.
    if (QCoreApplication* core = QCoreApplication::instance())
        QObject::connect(core, &QCoreApplication::aboutToQuit, screen, &ZVDViewController::cancelScan);

    std::shared_ptr<Shared> shared = shared_;
    QPointer<ZVDViewController> self(screen);
    session_->start(
        [self, this] {
            if (self) completed();
        },
        [shared] {
            shared->backgroundTask =
                UIApplication::sharedApplication().beginBackgroundTaskWithExpirationHandler([shared] {
                    foundation::NSLog("Timeout!");
                    UIApplication::sharedApplication().endBackgroundTask(shared->backgroundTask.load());
                });
        },
        [shared] { UIApplication::sharedApplication().endBackgroundTask(shared->backgroundTask.load()); });

    QPointer<ZVDViewController> target(screen);
    currentSizeTimer_ = NSTimer::scheduledTimerWithTimeInterval(
        kRefreshInterval, screen,
        [target](NSTimer* t) {
            if (target) target->updateCurrentSize(t);
        },
        std::any(), true);
}

void ZVDScanDriver::cancel() {
    if (session_) session_->cancel();
}

void ZVDScanDriver::stop() {
    if (screen_.doneScan() || !session_ || session_->cancelled()) return;
    stopped_ = true;
    session_->cancel();
}

QString ZVDScanDriver::progressText() const {
    if (!session_) return QString();
    ScanProgress p = session_->progress();
    QString files = p.files == 1 ? QStringLiteral("1 file")
                                 : QStringLiteral("%1 files").arg(QLocale().toString(qulonglong(p.files)));
    QString line = files + QStringLiteral(", ") + text(sizeText(p.bytes));
    if (uint64_t n = session_->unreadableFolders())
        line += n == 1 ? QStringLiteral("\n1 folder could not be read")
                       : QStringLiteral("\n%1 folders could not be read").arg(n);
    return line;
}

QString ZVDScanDriver::rootSubtitle() const {
    return text(screen_.model().subtitle(screen_.diskSize())) +
           (stopped_ ? QStringLiteral(" (stopped)") : QString());
}

void ZVDScanDriver::dropHUD() {
    scanHUD_->hide();
    delete scanHUD_;
    scanHUD_ = nullptr;
}

void ZVDScanDriver::updateCurrentSize() {
    if (!screen_.model().tickShowsData()) return;
    screen_.updateData();
    if (scanHUD_) {
        dropHUD();
        auto* spinner = new UIActivityIndicatorView(UIActivityIndicatorViewStyleGray);
        spinner->setObjectName(QStringLiteral("scanSpinner"));
        spinner->startAnimating();
        screen_.navigationItem()->setRightBarButtonItem(new UIBarButtonItem(spinner));
    }
}

void ZVDScanDriver::completed() {
    UIApplication::sharedApplication().setIdleTimerDisabled(false);
    Ref<ZVDNode> r = screen_.root();
    UINavigationItem* item = screen_.navigationItem();
    item->setTitle(QStringLiteral("Disk"));
    Subtitle::setSubtitle(item, rootSubtitle());
    // Indexes that could not be loaded and the folders that could not be
    // read, one per line, on the subtitle.
    if (session_ && item->titleView()) {
        QStringList failures;
        for (const std::string& failure : session_->indexes().loadFailures)
            failures << text(failure);
        if (std::string unreadable = session_->unreadableFoldersText(); !unreadable.empty())
            failures << text(unreadable);
        item->titleView()->setToolTip(failures.join(QLatin1Char('\n')));
    }
    screen_.setDoneScan(true);
    // The session has set the root's children to be listed by size.
    screen_.updateData();
    if (currentSizeTimer_) currentSizeTimer_->invalidate();
    currentSizeTimer_ = nullptr;
    delete progressTimer_.data();
    delete stopAction_.data();
    item->setRightBarButtonItem(nullptr);
    // A scan that ended before the first tick found data still shows its
    // panel; it goes now, or it would cover the finished chart for good.
    if (scanHUD_) dropHUD();
    // Comparing: what grew since the earlier scan, in the "Changes" view.
    if (earlierScan() && r && session_) {
        auto comparison = std::make_shared<ScanComparison>(*r, *earlierScan());
        compared() = {r, comparison};
        if (UITableView* table = screen_.tableView()) table->reloadData();
        delete changesAction_.data();
        ZVDViewController* screen = &screen_;
        changesAction_ = new QAction(screen->view());
        changesAction_->setObjectName(QStringLiteral("changesAction"));
        changesAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
        changesAction_->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(changesAction_, &QAction::triggered, screen, [screen, comparison, r] {
            showChangesView(screen->view(), comparison->grownMost(*r, kChangesListed));
        });
        screen->view()->addAction(changesAction_);
    }
    emit screen_.scanFinished();
}
