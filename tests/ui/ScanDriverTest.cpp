// The first screen's scan: panel, disk size, background scan, refresh ticks,
// expiry of the background time and the completion; ticks racing insertions.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "ScreenSupport.h"
#include "model/SizeText.h"
#include "platform/uikit/UIProgressHUD.h"
#include "scan/DiskSize.h"
#include "scan/ScanFileSystem.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"
#include "ui/UINavigationItem+Subtitle.h"

using namespace screens;

namespace {

QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Inserts as the walk's node-creator queue does: under the tree's lock.
void insert(const Ref<ZVDNode>& root, const std::string& categoryPath, uint64_t size) {
    auto lock = lockTreeForReading();
    addFile(*root, categoryPath, size);
}

// A scan the test steps through: each stage waits for the test's go.
struct SteppedScan {
    dispatch::Semaphore go;
    std::atomic<int> stage{0};
    ZVDViewController::SessionFactory sessions() {
        return
            [this] { return std::make_shared<ScanSession>([this](ScanSession& session) { walk(session); }); };
    }
    void walk(ScanSession& session) {
        EXPECT_EQ(session.startPath(), "/");
        const Ref<ZVDNode>& root = session.root();
        stage = 1;
        go.wait();
        insert(root, "Photos/a.jpg", 3000);
        insert(root, "Logs/x.log", 1000);
        stage = 2;
        go.wait();
        insert(root, "Applications/Big/Big", 9000);
        stage = 3;
    }
};

class ScanDriver : public ScreenTest {
protected:
    void TearDown() override {
        // No scan may outlive its test.
        EXPECT_TRUE(waitFor([] { return UIApplication::sharedApplication().backgroundTaskCount() == 0; }));
        ScreenTest::TearDown();
    }
    ZVDViewController* startFirstScreen(ZVDViewController::SessionFactory sessions = {}) {
        ZVDViewController* vc = ZVDViewController::controller();
        EXPECT_FALSE(vc->doneScan());
        vc->setSessionFactory(std::move(sessions));
        showInWindow(vc);
        return vc;
    }
};

} // namespace

TEST_F(ScanDriver, FromThePanelToDone) {
    TempTree tree;
    tree.deviceLayout();
    ASSERT_TRUE(foundation::setDeviceRoot(tree.root()));
    SteppedScan scan;
    UIApplication& app = UIApplication::sharedApplication();
    ZVDViewController* vc = startFirstScreen(scan.sessions());

    // Measuring and started.
    EXPECT_TRUE(app.isIdleTimerDisabled());
    ASSERT_NE(vc->scanHUD(), nullptr);
    EXPECT_EQ(vc->scanHUD()->text(), QStringLiteral("Scanning"));
    EXPECT_EQ(vc->scanHUD()->parentWidget(), vc->chart());
    EXPECT_TRUE(vc->scanHUD()->isVisible());
    EXPECT_EQ(vc->diskSize(), measureDiskSize());
    NSTimer* timer = vc->currentSizeTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isValid());
    EXPECT_TRUE(timer->repeats());
    EXPECT_EQ(timer->timeInterval(), 2.0);
    EXPECT_FALSE(timer->userInfo().has_value());

    // The scan task made the root and holds background time.
    ASSERT_TRUE(waitFor([&] { return scan.stage == 1; }));
    ASSERT_TRUE(vc->root());
    EXPECT_EQ(vc->root()->name(), "Disk");
    EXPECT_FALSE(vc->root()->sort());
    EXPECT_EQ(*vc->currentPath(), NodePath{vc->root()});
    EXPECT_EQ(app.backgroundTaskCount(), 1u);
    EXPECT_NE(vc->backgroundTask(), UIBackgroundTaskInvalid);

    // Ticks before anything is inserted change nothing.
    timer->fire();
    EXPECT_NE(vc->scanHUD(), nullptr);
    EXPECT_EQ(vc->navigationItem()->rightBarButtonItem(), nullptr);
    EXPECT_TRUE(vc->currentNodes().empty());

    // The first tick with data: no panel, a spinner, the categories so far.
    scan.go.signal();
    ASSERT_TRUE(waitFor([&] { return scan.stage == 2; }));
    timer->fire();
    EXPECT_EQ(vc->scanHUD(), nullptr);
    UIBarButtonItem* right = vc->navigationItem()->rightBarButtonItem();
    ASSERT_NE(right, nullptr);
    auto* spinner = qobject_cast<UIActivityIndicatorView*>(right->customView());
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->activityIndicatorViewStyle(), UIActivityIndicatorViewStyleGray);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(nav()->navigationBar()->rightSlotView(), spinner);
    ASSERT_EQ(vc->currentNodes().size(), 2u);
    EXPECT_EQ(vc->chart()->slices()[0].text, QStringLiteral("Photos"));
    EXPECT_EQ(vc->chart()->slices()[1].text, QStringLiteral("Logs"));
    EXPECT_EQ(Subtitle::subtitle(vc->navigationItem()),
              QStringLiteral("3.9 kB used out of ") + q(sizeText(vc->diskSize())));
    EXPECT_FALSE(vc->doneScan());

    // A category created later keeps the pie's order while the table goes by size.
    insert(vc->root(), "Music/m.mp3", 8000);
    timer->fire();
    EXPECT_EQ(vc->chart()->slices()[2].text, QStringLiteral("Music"));
    EXPECT_EQ(vc->currentNodes()[0]->name(), "Music");

    // Done.
    QPointer<NSTimer> watched(timer);
    scan.go.signal();
    ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }));
    EXPECT_EQ(vc->navigationItem()->title(), QStringLiteral("Disk"));
    EXPECT_EQ(Subtitle::subtitle(vc->navigationItem()), q(sizeText(vc->root()->size())) +
                                                            QStringLiteral(" used out of ") +
                                                            q(sizeText(vc->diskSize())));
    EXPECT_TRUE(vc->root()->sort());
    std::vector<Ref<ZVDNode>> nodes = vc->currentNodes();
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0]->name(), "Applications");
    EXPECT_EQ(vc->chart()->slices()[0].text, QStringLiteral("Applications"));
    EXPECT_EQ(vc->currentSizeTimer(), nullptr);
    spin(1);
    EXPECT_TRUE(watched.isNull() || !watched->isValid());
    EXPECT_EQ(vc->navigationItem()->rightBarButtonItem(), nullptr);
    EXPECT_FALSE(app.isIdleTimerDisabled());
    EXPECT_TRUE(waitFor([&] { return app.backgroundTaskCount() == 0; }));
}

// --load: the first screen shows the saved tree, its root's subtitle names
// the scan's time (a document without one names none), at the completion
// and after a refresh, and nothing can be deleted.
TEST_F(ScanDriver, ASavedScansRootSubtitleNamesItsTime) {
    struct Forget {
        ~Forget() { ZVDViewController::setSavedScan(Ref<ZVDNode>(), 0, 0); }
    } forget;
    struct Case {
        std::time_t scanned;
        const char* subtitle;
    };
    for (const Case& c : {Case{1798927800, "10 B used out of 4 kB, scanned 2027-01-02 22:10 UTC"},
                          Case{0, "10 B used out of 4 kB"}}) {
        Ref<ZVDNode> saved = ZVDNode::init();
        saved->setName("Disk");
        addFile(*saved, "Logs/x.log", 10);
        ZVDViewController::setSavedScan(saved, 4096, c.scanned);
        ZVDViewController* vc = startFirstScreen();
        ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }));
        EXPECT_EQ(vc->root(), saved);
        EXPECT_EQ(Subtitle::subtitle(vc->navigationItem()).toStdString(), c.subtitle) << c.scanned;
        vc->updateData();
        EXPECT_EQ(Subtitle::subtitle(vc->navigationItem()).toStdString(), c.subtitle) << c.scanned;
        EXPECT_FALSE(vc->canDeleteRow(0));
    }
}

TEST_F(ScanDriver, ExpiryLogsTimeoutOnceAndTheScanGoesOn) {
    SteppedScan scan;
    LogCapture log;
    ZVDViewController* vc = startFirstScreen(scan.sessions());
    ASSERT_TRUE(waitFor([&] { return scan.stage == 1; }));
    UIApplication& app = UIApplication::sharedApplication();
    app.expireBackgroundTasks();
    app.expireBackgroundTasks();
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Timeout!")), 1);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    scan.go.signal();
    scan.go.signal();
    ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }));
    EXPECT_EQ(vc->currentNodes().size(), 3u);
}

TEST_F(ScanDriver, AScanThatEndsBeforeAnyTickTakesItsPanelAway) {
    TempTree tree;
    tree.deviceLayout();
    tree.file("/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", 5000);
    tree.file("/usr/bin/tool", 7000);
    ASSERT_TRUE(foundation::setDeviceRoot(tree.root()));
    ZVDViewController* vc = startFirstScreen();
    ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }));
    EXPECT_EQ(vc->scanHUD(), nullptr);
    EXPECT_EQ(vc->root()->size(), 12000u);
    EXPECT_FALSE(vc->currentNodes().empty());
    // The real two-second timer is gone with the scan.
    EXPECT_EQ(vc->currentSizeTimer(), nullptr);
}

TEST_F(ScanDriver, TheRefreshTimerTicksEveryTwoSeconds) {
    SteppedScan scan;
    ZVDViewController* vc = startFirstScreen(scan.sessions());
    ASSERT_TRUE(waitFor([&] { return scan.stage == 1; }));
    scan.go.signal();
    ASSERT_TRUE(waitFor([&] { return scan.stage == 2; }));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor([&] { return vc->scanHUD() == nullptr; }, 4000));
    EXPECT_LE(clock.elapsed(), 3000);
    EXPECT_EQ(vc->currentNodes().size(), 2u);
    scan.go.signal();
    ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }));
}

namespace {

// A walk that inserts one file, then waits until its session is cancelled.
struct WalkUntilCancelled {
    std::atomic<bool> waiting{false}, returned{false};
    ZVDViewController::SessionFactory sessions() {
        return [this] {
            return std::make_shared<ScanSession>([this](ScanSession& session) {
                insert(session.root(), "Photos/a.jpg", 3000);
                waiting = true;
                while (!session.cancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                returned = true;
            });
        };
    }
};

} // namespace

TEST_F(ScanDriver, ACancelledScanCompletesWithWhatItFound) {
    WalkUntilCancelled walk;
    ZVDViewController* vc = startFirstScreen(walk.sessions());
    ASSERT_TRUE(waitFor([&] { return walk.waiting.load(); }));
    EXPECT_FALSE(vc->doneScan());
    vc->cancelScan();
    ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }));
    EXPECT_TRUE(walk.returned);
    EXPECT_EQ(Subtitle::subtitle(vc->navigationItem()),
              QStringLiteral("2.9 kB used out of ") + q(sizeText(vc->diskSize())));
    ASSERT_EQ(vc->currentNodes().size(), 1u);
    EXPECT_EQ(vc->currentNodes()[0]->name(), "Photos");
    EXPECT_EQ(vc->currentSizeTimer(), nullptr);
}

TEST_F(ScanDriver, ClosingTheScreenCancelsItsScan) {
    WalkUntilCancelled walk;
    QPointer<ZVDViewController> vc(startFirstScreen(walk.sessions()));
    ASSERT_TRUE(waitFor([&] { return walk.waiting.load(); }));
    std::shared_ptr<ScanSession> session = vc->scanSession();
    closeWindow();
    EXPECT_TRUE(vc.isNull());
    EXPECT_TRUE(session->cancelled());
    EXPECT_TRUE(waitFor([&] { return walk.returned.load(); }));
}

namespace {

// Files "/d<k>/f<j>" go to the category "Cat<k>", so the root gains a new
// child for every directory the walk enters.
CategoryPath byDirectory(ScanIndexes&, const std::string& path) {
    size_t slash = path.find('/', 1);
    if (slash == std::string::npos) return std::nullopt;
    return "Cat" + path.substr(2, slash - 2) + path.substr(slash);
}

} // namespace

class ScanDriverRace : public ScanDriver {};

// Refresh ticks on the main thread list the root's children while the walk
// inserts new ones; no listing may see half an insertion.
TEST_F(ScanDriverRace, TicksAgainstInsertions) {
    TempTree tree;
    constexpr int kDirs = 120, kFiles = 25;
    for (int d = 0; d < kDirs; ++d)
        for (int f = 0; f < kFiles; ++f)
            tree.file("/d" + std::to_string(d) + "/f" + std::to_string(f), size_t(d + 1));
    ASSERT_TRUE(foundation::setDeviceRoot(tree.root()));
    static const ClassifierChain chain = {byDirectory, byDirectory, byDirectory, byDirectory,
                                          byDirectory, byDirectory, byDirectory, byDirectory};
    dispatch::Semaphore go;
    ZVDViewController* vc = startFirstScreen([&go] {
        return std::make_shared<ScanSession>("/", chain, [&go](ScanSession& session) {
            go.wait();
            scanFileSystem(session);
        });
    });
    go.signal();
    size_t ticks = 0, seen = 0;
    while (!vc->doneScan()) {
        vc->updateCurrentSize(nullptr);
        // Every listing holds whole children only: distinct names, never fewer
        // than the last tick saw.
        std::vector<Ref<ZVDNode>> nodes = vc->currentNodes();
        std::set<std::string> names;
        for (const auto& n : nodes)
            names.insert(n->name());
        ASSERT_EQ(names.size(), nodes.size());
        ASSERT_GE(nodes.size(), seen);
        seen = nodes.size();
        ++ticks;
        QCoreApplication::processEvents();
    }
    EXPECT_GT(ticks, 0u);
    std::vector<Ref<ZVDNode>> nodes = vc->currentNodes();
    ASSERT_EQ(nodes.size(), size_t(kDirs));
    EXPECT_EQ(nodes[0]->name(), "Cat" + std::to_string(kDirs - 1));
    EXPECT_EQ(vc->root()->size(), uint64_t(kFiles) * kDirs * (kDirs + 1) / 2);
}
