// The scan as the window's user steers it: the panel's running count of files
// and bytes (and of folders that could not be read), Escape and the panel's
// Stop, which end the scan on what it has found, and F5 or Ctrl+R, which scan
// again from a new first screen.
#include <QTest>
#include <atomic>
#include <thread>

#include "ScreenSupport.h"
#include "app/ZVDAppDelegate.h"
#include "export/ReportText.h"
#include "model/SizeText.h"
#include "platform/uikit/UIProgressHUD.h"
#include "scan/ScanFileSystem.h"
#include "support/TempTree.h"
#include "ui/UINavigationItem+Subtitle.h"

#include <QHelpEvent>
#include <QPushButton>
#include <QToolTip>

using namespace screens;

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A walk that files a few files, reports them, and then waits to be
// stopped (or for the test's go) before it would file more.
struct HeldScan {
    std::atomic<int> sessions{0};
    std::atomic<bool> go{false};
    std::atomic<bool> reported{false};
    std::atomic<bool> diskUsage{false}; // the last session's choice of sizes
    ZVDViewController::SessionFactory factory() {
        return [this] {
            ++sessions;
            return std::make_shared<ScanSession>([this](ScanSession& s) { walk(s); });
        };
    }
    void walk(ScanSession& s) {
        diskUsage = s.diskUsage();
        {
            auto lock = lockTreeForReading();
            addFile(*s.root(), "Logs/x.log", 500);
            addFile(*s.root(), "Photos/a.jpg", 3000);
            addFile(*s.root(), "Photos/b.jpg", 1000);
        }
        s.addProgress(3, 4500, 2);
        reported = true;
        while (!s.cancelled() && !go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (s.cancelled()) return;
        auto lock = lockTreeForReading();
        addFile(*s.root(), "Applications/Big/Big", 9000);
    }
};

// Every node's size is the sum of its children's (none of these has a file
// of its own and children too).
bool sumsHold(const ZVDNode& n) {
    if (n.childCount() == 0) return true;
    uint64_t sum = 0;
    bool ok = true;
    n.forEachChild([&](const ZVDNode& c) {
        sum += c.size();
        ok = ok && sumsHold(c);
    });
    return ok && sum == n.size();
}

class ScanSteering : public ScreenTest {
protected:
    void TearDown() override {
        scan_.go = true;
        EXPECT_TRUE(waitFor([] { return UIApplication::sharedApplication().backgroundTaskCount() == 0; }));
        ScreenTest::TearDown();
    }
    ZVDViewController* startFirstScreen() {
        ZVDViewController* vc = ZVDViewController::controller();
        vc->setSessionFactory(scan_.factory());
        showInWindow(vc);
        window()->activateWindow();
        EXPECT_TRUE(waitFor([this] { return QApplication::activeWindow() == window(); }, 2000));
        return vc;
    }
    HeldScan scan_;
};

} // namespace

TEST_F(ScanSteering, ThePanelCountsFilesAndBytesAsTheyCome) {
    ZVDViewController* vc = startFirstScreen();
    ASSERT_NE(vc->scanHUD(), nullptr);
    EXPECT_EQ(vc->scanHUD()->text(), QStringLiteral("Scanning"));
    ASSERT_TRUE(waitFor([&] { return scan_.reported.load(); }));
    // Within half a second of the walk's report.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor(
        [&] {
            return vc->scanHUD() &&
                   vc->scanHUD()->detailText() == QStringLiteral("3 files, ") + q(sizeText(4500));
        },
        2000));
    EXPECT_LT(clock.elapsed(), 500);
    // Once the first tick has taken the panel away, the spinner tells it.
    ASSERT_TRUE(waitFor([&] { return vc->scanHUD() == nullptr; }, 4000));
    UIBarButtonItem* right = vc->navigationItem()->rightBarButtonItem();
    ASSERT_NE(right, nullptr);
    ASSERT_TRUE(waitFor(
        [&] { return right->customView()->toolTip() == QStringLiteral("3 files, ") + q(sizeText(4500)); },
        1000));
    scan_.go = true;
    ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }));
    EXPECT_FALSE(vc->scanStopped());
    EXPECT_EQ(vc->root()->size(), 13500u);
}

TEST_F(ScanSteering, FoldersThatCouldNotBeReadAreCountedOnThePanelAndNamedOnTheSubtitle) {
    std::atomic<bool> go{false};
    ZVDViewController* vc = ZVDViewController::controller();
    vc->setSessionFactory([&go] {
        return std::make_shared<ScanSession>([&go](ScanSession& s) {
            for (const char* folder : {"/private/var/root", "/private/var/db"}) {
                PathAtom* atom = PathAtom::make(nullptr, folder);
                s.addUnreadableFolder(atom);
                atom->release();
            }
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    showInWindow(vc);
    ASSERT_NE(vc->scanHUD(), nullptr);
    ASSERT_TRUE(waitFor(
        [&] { return vc->scanHUD()->detailText().endsWith(QStringLiteral("\n2 folders could not be read")); },
        2000))
        << vc->scanHUD()->detailText().toStdString();
    EXPECT_EQ(vc->scanHUD()->text(), QStringLiteral("Scanning"));
    go = true;
    ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }));
    ASSERT_NE(vc->navigationItem()->titleView(), nullptr);
    QWidget* title = vc->navigationItem()->titleView();
    EXPECT_EQ(title->toolTip(), QStringLiteral("2 folders could not be read (/private/var/root, \u2026)"));
    // And the pointer over the title reaches it: the tooltip shows.
    QPoint centre = title->mapTo(window(), title->rect().center());
    EXPECT_EQ(window()->childAt(centre), title);
    QHelpEvent help(QEvent::ToolTip, title->rect().center(), title->mapToGlobal(title->rect().center()));
    QApplication::sendEvent(title, &help);
    EXPECT_EQ(QToolTip::text(), title->toolTip());
    QToolTip::hideText();
}

TEST_F(ScanSteering, EscapeAndTheStopButtonEndTheScanOnWhatItFound) {
    for (bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Escape" : "Stop");
        scan_.reported = false;
        ZVDViewController* vc = startFirstScreen();
        ASSERT_TRUE(waitFor([&] { return scan_.reported.load(); }));
        if (byKey) {
            QTest::keyClick(vc->tableView(), Qt::Key_Escape);
        } else {
            ASSERT_NE(vc->scanHUD(), nullptr);
            ASSERT_NE(vc->scanHUD()->button(), nullptr);
            EXPECT_EQ(vc->scanHUD()->button()->text(), QStringLiteral("Stop"));
            QTest::mouseClick(vc->scanHUD()->button(), Qt::LeftButton);
        }
        ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }, 3000));
        EXPECT_TRUE(vc->scanStopped());
        // The completion as for a finished scan, on the partial tree.
        EXPECT_EQ(vc->scanHUD(), nullptr);
        EXPECT_EQ(vc->currentSizeTimer(), nullptr);
        EXPECT_EQ(vc->navigationItem()->rightBarButtonItem(), nullptr);
        EXPECT_FALSE(UIApplication::sharedApplication().isIdleTimerDisabled());
        EXPECT_EQ(vc->navigationItem()->title(), QStringLiteral("Disk"));
        Ref<ZVDNode> root = vc->root();
        EXPECT_EQ(Subtitle::subtitle(vc->navigationItem()),
                  q(usedOutOf(4500, vc->diskSize())) + QStringLiteral(" (stopped)"));
        EXPECT_EQ(root->size(), 4500u);
        EXPECT_EQ(root->child("Applications"), nullptr);
        EXPECT_TRUE(sumsHold(*root));
        std::vector<Ref<ZVDNode>> shown = vc->currentNodes();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0]->name(), "Photos"); // by size now
        // Rows can be opened as after any scan; a later Escape does nothing.
        EXPECT_TRUE(
            vc->willSelectRowAtIndexPath(vc->tableView(), NSIndexPath::indexPathForRow(0, 0)).has_value());
        QTest::keyClick(vc->tableView(), Qt::Key_Escape);
        spin(20);
        EXPECT_TRUE(vc->doneScan());
    }
}

class Rescan : public ScreenTest {
protected:
    void TearDown() override {
        scan_.go = true;
        if (delegate_) {
            EXPECT_TRUE(waitFor([this] { return delegate_->rootNodeController()->doneScan(); }));
            delegate_.reset();
        }
        ZVDViewController::setDiskUsage(false); // the choice outlives a screen
        EXPECT_TRUE(waitFor([] { return UIApplication::sharedApplication().backgroundTaskCount() == 0; }));
        ScreenTest::TearDown();
    }
    void launch() {
        delegate_ = launchDelegate(scan_.factory());
        ASSERT_NE(delegate_, nullptr);
    }
    UINavigationController* nav() const {
        return qobject_cast<UINavigationController*>(delegate_->window()->rootViewController());
    }
    HeldScan scan_;
    std::unique_ptr<ZVDAppDelegate> delegate_;
};

TEST_F(Rescan, AStoppedScanSaysSoAndF5OrCtrlRScanAgainFromANewFirstScreen) {
    launch();
    ZVDViewController* first = delegate_->rootNodeController();
    ASSERT_TRUE(waitFor([&] { return scan_.reported.load(); }));
    QTest::keyClick(first->tableView(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return first->doneScan(); }, 3000));
    EXPECT_EQ(delegate_->window()->windowTitle(), QStringLiteral("Disk (stopped) \u2014 diskpie"));

    // Deeper in, then F5: the stack is one new first screen, scanning anew.
    first->tableView()->tapRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
    waitFor([&] { return !nav()->isTransitioning(); }, 2000);
    QPointer<ZVDViewController> old(first);
    scan_.reported = false;
    QTest::keyClick(qobject_cast<ZVDViewController*>(nav()->topViewController())->tableView(), Qt::Key_F5);
    ZVDViewController* second = delegate_->rootNodeController();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(scan_.sessions.load(), 2);
    ASSERT_EQ(nav()->viewControllers().size(), 1u);
    EXPECT_EQ(nav()->topViewController(), second);
    EXPECT_FALSE(second->doneScan());
    EXPECT_NE(second->root(), nullptr);
    EXPECT_TRUE(waitFor([&] { return old.isNull(); }, 2000)); // the old stack has gone
    EXPECT_EQ(delegate_->window()->windowTitle(), QStringLiteral("Scanning\u2026 \u2014 diskpie"));
    scan_.go = true;
    ASSERT_TRUE(waitFor([&] { return second->doneScan(); }));
    // Once scanned, the screen the user was on is open again.
    ASSERT_EQ(nav()->viewControllers().size(), 2u);
    EXPECT_EQ(delegate_->window()->windowTitle(), QStringLiteral("Photos \u2014 diskpie"));
    EXPECT_EQ(second->root()->size(), 13500u);

    // Ctrl+R, once that scan has finished, as well.
    scan_.go = false;
    QTest::keyClick(second->tableView(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(scan_.sessions.load(), 3);
    EXPECT_NE(delegate_->rootNodeController(), second);
}

TEST_F(Rescan, CtrlDSwitchesToTheDisksOwnSizesAndBackScanningAgainEachTime) {
    launch();
    ZVDViewController* first = delegate_->rootNodeController();
    scan_.go = true;
    ASSERT_TRUE(waitFor([&] { return first->doneScan(); }));
    EXPECT_FALSE(scan_.diskUsage.load());

    QTest::keyClick(first->tableView(), Qt::Key_D, Qt::ControlModifier);
    ZVDViewController* second = delegate_->rootNodeController();
    EXPECT_NE(second, first);
    EXPECT_EQ(scan_.sessions.load(), 2);
    ASSERT_TRUE(waitFor([&] { return second->doneScan(); }));
    EXPECT_TRUE(scan_.diskUsage.load());
    EXPECT_EQ(delegate_->window()->windowTitle(), QStringLiteral("Disk (disk usage) \u2014 diskpie"));

    QTest::keyClick(second->tableView(), Qt::Key_D, Qt::ControlModifier);
    ZVDViewController* third = delegate_->rootNodeController();
    EXPECT_EQ(scan_.sessions.load(), 3);
    ASSERT_TRUE(waitFor([&] { return third->doneScan(); }));
    EXPECT_FALSE(scan_.diskUsage.load());
    EXPECT_EQ(delegate_->window()->windowTitle(), QStringLiteral("Disk \u2014 diskpie"));
}
