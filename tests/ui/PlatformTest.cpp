// Pieces of the platform layer the screens rely on: the class registry and
// symbol look-up, the idle timer over the session bus, background running
// time, ignoring input, and the one-shot and repeating timers.
#include <QAction>
#include <QDBusConnection>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QVariantAnimation>
#include <mutex>

#include "ScreenSupport.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/NSTimer.h"

using namespace screens;

TEST(ClassRegistry, ClassesOperationsAndExchange) {
    runtime::Class* a = runtime::registerClass("TestClassA", [] { return new QObject(); });
    EXPECT_EQ(runtime::registerClass("TestClassA"), a);
    EXPECT_EQ(runtime::objc_getClass("TestClassA"), a);
    EXPECT_EQ(runtime::objc_getClass("NoSuchClass"), nullptr);
    std::unique_ptr<QObject> made(a->createInstance());
    EXPECT_NE(made, nullptr);
    a->addMethod("answer", [](void*, const runtime::Arguments& args) -> std::any {
        return std::any_cast<int>(args.at(0)) + 1;
    });
    runtime::Class* b = runtime::registerClass("TestClassB");
    EXPECT_EQ(b->createInstance(), nullptr);
    b->addMethod("answer", [](void*, const runtime::Arguments&) -> std::any { return -1; });
    EXPECT_EQ(std::any_cast<int>(runtime::sendMessage(a, nullptr, "answer", {41})), 42);
    runtime::method_exchangeImplementations(runtime::class_getInstanceMethod(a, "answer"),
                                            runtime::class_getInstanceMethod(b, "answer"));
    EXPECT_EQ(std::any_cast<int>(runtime::sendMessage(a, nullptr, "answer", {41})), -1);
    EXPECT_EQ(std::any_cast<int>(runtime::sendMessage(b, nullptr, "answer", {41})), 42);
    // A missing operation or class answers nothing; exchanging with nothing changes nothing.
    EXPECT_FALSE(runtime::sendMessage(a, nullptr, "other").has_value());
    EXPECT_FALSE(runtime::sendMessage(nullptr, nullptr, "answer").has_value());
    runtime::method_exchangeImplementations(runtime::class_getInstanceMethod(a, "answer"), nullptr);
    EXPECT_EQ(std::any_cast<int>(runtime::sendMessage(a, nullptr, "answer", {1})), -1);
    runtime::unregisterClass("TestClassA");
    EXPECT_EQ(runtime::objc_getClass("TestClassA"), nullptr);
}

TEST(ClassRegistry, SymbolsOfTheProcess) {
    EXPECT_NE(runtime::lookUpSymbol("dlsym"), nullptr);
    EXPECT_NE(runtime::lookUpSymbol("malloc"), nullptr);
    // The device's installer function does not exist here.
    EXPECT_EQ(runtime::lookUpSymbol("MobileInstallationUninstall"), nullptr);
}

namespace {

// A stand-in for the desktop's screen saver on a private session bus.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    std::mutex mutex;
    QStringList calls;
public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        std::lock_guard lock(mutex);
        calls << QStringLiteral("Inhibit %1 %2").arg(application, reason);
        return 42;
    }
    void UnInhibit(uint cookie) {
        std::lock_guard lock(mutex);
        calls << QStringLiteral("UnInhibit %1").arg(cookie);
    }
};

} // namespace

class IdleTimer : public ScreenTest {};

TEST_F(IdleTimer, InhibitsTheScreenSaverWhereOneAnswers) {
    // The test program's own session bus, where earlier tests may already
    // have asked for a screen saver.
    const QString address = QString::fromStdString(SessionBusEnvironment::address());
    if (address.isEmpty()) GTEST_SKIP() << "no dbus-daemon here";
    UIApplication& app = UIApplication::sharedApplication();

    // Nobody answers yet: the switch flips and nothing else happens.
    app.setIdleTimerDisabled(true);
    EXPECT_TRUE(app.isIdleTimerDisabled());
    EXPECT_EQ(app.screenSaverCookie(), 0u);
    app.setIdleTimerDisabled(false);

    QThread serviceThread;
    serviceThread.start();
    auto* saver = new FakeScreenSaver();
    saver->moveToThread(&serviceThread);
    {
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-screensaver"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), saver,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    app.setIdleTimerDisabled(true);
    EXPECT_EQ(app.screenSaverCookie(), 42u);
    app.setIdleTimerDisabled(true); // no second inhibition
    app.setIdleTimerDisabled(false);
    EXPECT_FALSE(app.isIdleTimerDisabled());
    EXPECT_EQ(app.screenSaverCookie(), 0u);
    {
        std::lock_guard lock(saver->mutex);
        EXPECT_EQ(saver->calls,
                  QStringList({QStringLiteral("Inhibit diskpie Scanning"), QStringLiteral("UnInhibit 42")}));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
    QMetaObject::invokeMethod(
        saver, [saver] { delete saver; }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
}

class Application : public ScreenTest {};

TEST_F(Application, BackgroundTimeAndIgnoringInput) {
    UIApplication& app = UIApplication::sharedApplication();
    int expired = 0;
    UIBackgroundTaskIdentifier a = app.beginBackgroundTaskWithExpirationHandler([&] { ++expired; });
    UIBackgroundTaskIdentifier b = app.beginBackgroundTaskWithExpirationHandler(nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, UIBackgroundTaskInvalid);
    EXPECT_EQ(app.backgroundTaskCount(), 2u);
    // A desktop never brings the expiry by itself.
    spin(50);
    EXPECT_EQ(expired, 0);
    app.expireBackgroundTasks();
    EXPECT_EQ(expired, 1);
    app.endBackgroundTask(a);
    app.endBackgroundTask(a);
    app.endBackgroundTask(b);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);

    // While input is ignored, clicks and keys reach no widget, shortcuts
    // trigger nothing, and the window does not close.
    ZVDViewController* vc = showScreen(rootWithChildren(3));
    ASSERT_NE(vc, nullptr);
    auto* action = new QAction(window());
    action->setShortcut(QKeySequence(Qt::Key_F5));
    action->setShortcutContext(Qt::WindowShortcut);
    window()->addAction(action);
    int triggered = 0;
    QObject::connect(action, &QAction::triggered, [&triggered] { ++triggered; });
    app.beginIgnoringInteractionEvents();
    app.beginIgnoringInteractionEvents();
    QTest::keyClick(vc->tableView(), Qt::Key_Down);
    EXPECT_FALSE(vc->tableView()->indexPathForSelectedRow().has_value());
    QTest::keyClick(vc->tableView(), Qt::Key_F5);
    EXPECT_EQ(triggered, 0);
    EXPECT_FALSE(window()->close());
    EXPECT_TRUE(window()->isVisible());
    app.endIgnoringInteractionEvents();
    EXPECT_TRUE(app.isIgnoringInteractionEvents());
    app.endIgnoringInteractionEvents();
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    QTest::keyClick(vc->tableView(), Qt::Key_Down);
    EXPECT_EQ(vc->tableView()->indexPathForSelectedRow(), NSIndexPath::indexPathForRow(0, 0));
    QTest::keyClick(vc->tableView(), Qt::Key_F5);
    EXPECT_EQ(triggered, 1);
}

TEST_F(Application, TimersOnTheMainRunLoop) {
    QObject target;
    int fired = 0;
    QPointer<NSTimer> once = NSTimer::scheduledTimerWithTimeInterval(
        0.05, &target,
        [&](NSTimer* t) {
            ++fired;
            EXPECT_EQ(std::any_cast<int>(t->userInfo()), 7);
        },
        7, false);
    ASSERT_TRUE(waitFor([&] { return once.isNull(); }, 2000));
    EXPECT_EQ(fired, 1);
    int ticks = 0;
    QPointer<NSTimer> repeating = NSTimer::scheduledTimerWithTimeInterval(
        0.02, &target, [&](NSTimer*) { ++ticks; }, std::any(), true);
    ASSERT_TRUE(waitFor([&] { return ticks >= 3; }, 2000));
    repeating->invalidate();
    int at = ticks;
    spin(100);
    EXPECT_EQ(ticks, at);
    // A timer whose target has gone does not fire.
    auto* gone = new QObject();
    int late = 0;
    NSTimer::scheduledTimerWithTimeInterval(
        0.02, gone, [&](NSTimer*) { ++late; }, std::any(), true);
    delete gone;
    spin(100);
    EXPECT_EQ(late, 0);
}

namespace {

struct Slices : PieChartDataSource, PieChartDelegate {
    std::vector<double> values{1, 2, 3};
    bool allow = true;
    std::vector<std::string> events;
    size_t numberOfSlicesInPieChart(PieChartView*) override { return values.size(); }
    double valueForSliceAtIndex(PieChartView*, size_t i) override { return values[i]; }
    UIColor colorForSliceAtIndex(PieChartView*, size_t i) override {
        return ZVDViewController::colorByPaletteIndex(int64_t(i));
    }
    QString textForSliceAtIndex(PieChartView*, size_t i) override { return QStringLiteral("s%1").arg(i); }
    bool willSelectSliceAtIndex(PieChartView*, size_t i) override {
        events.push_back("will " + std::to_string(i));
        return allow;
    }
    void didSelectSliceAtIndex(PieChartView*, size_t i) override {
        events.push_back("did " + std::to_string(i));
    }
    void didDeselectSliceAtIndex(PieChartView*, size_t i) override {
        events.push_back("undid " + std::to_string(i));
    }
};

} // namespace

class PieChart : public ScreenTest {};

TEST_F(PieChart, TapsSelectOnlyWhenTheDelegateAllows) {
    Slices model;
    PieChartView chart;
    chart.setDataSource(&model);
    chart.setDelegate(&model);
    chart.setAnimationSpeed(0);
    chart.resize(300, 300);
    chart.show();
    chart.reloadData();
    // Deselecting what is not selected, or past the slices, changes nothing.
    chart.setSliceDeselectedAtIndex(1);
    chart.setSliceDeselectedAtIndex(99);
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier, chart.pointInSlice(2).toPoint());
    EXPECT_TRUE(chart.isSliceSelected(2));
    EXPECT_EQ(chart.recordedSelection(), 2);
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier, chart.pointInSlice(0).toPoint());
    EXPECT_FALSE(chart.isSliceSelected(2));
    EXPECT_TRUE(chart.isSliceSelected(0));
    model.allow = false;
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier, chart.pointInSlice(1).toPoint());
    EXPECT_FALSE(chart.isSliceSelected(1));
    EXPECT_EQ(chart.recordedSelection(), 0);
    EXPECT_EQ(model.events,
              (std::vector<std::string>{"will 2", "did 2", "will 0", "undid 2", "did 0", "will 1"}));
    // A slice of value 0 has no area to tap.
    model.values = {0, 5};
    chart.reloadData();
    EXPECT_EQ(chart.sliceAtPoint(chart.pointInSlice(0)), 1);
    // Selecting through the operation is not the view's own selection.
    chart.setSliceSelectedAtIndex(1);
    chart.setSliceSelectedAtIndex(1);
    EXPECT_TRUE(chart.isSliceSelected(1));
    EXPECT_EQ(chart.recordedSelection(), 0); // still the last tapped one
}

namespace {

struct Rows : UITableViewDataSource {
    long count = 30;
    std::vector<long> deleted;
    long numberOfRowsInSection(UITableView*, long) override { return count; }
    UITableViewCell* cellForRowAtIndexPath(UITableView* tv, const NSIndexPath& ip) override {
        UITableViewCell* c = tv->dequeueReusableCellWithIdentifier(QStringLiteral("cell"), ip);
        c->textLabel()->setText(QString::number(ip.row));
        return c;
    }
    bool canEditRowAtIndexPath(UITableView*, const NSIndexPath& ip) override { return ip.row % 2 == 0; }
    void commitEditingStyle(UITableView*, UITableViewCellEditingStyle style, const NSIndexPath& ip) override {
        if (style == UITableViewCellEditingStyleDelete) deleted.push_back(ip.row);
    }
};

} // namespace

class TableView : public ScreenTest {};

TEST_F(TableView, ReusesCellsAndOffersDeletionInEditingMode) {
    Rows rows;
    UITableView table;
    table.registerClass<UITableViewCell>(QStringLiteral("cell"));
    table.setDataSource(&rows);
    table.resize(320, 54 * 5);
    table.show();
    table.reloadData();
    EXPECT_EQ(table.visibleCells().size(), 5u);
    table.scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(29, 0), UITableViewScrollPositionBottom, false);
    EXPECT_EQ(table.indexPathsForVisibleRows().back().row, 29);
    EXPECT_LE(table.cellsCreated(), 6u);
    EXPECT_EQ(table.cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)), nullptr);
    table.setEditing(true, false);
    EXPECT_TRUE(table.isEditing());
    UITableViewCell* even = table.cellForRowAtIndexPath(NSIndexPath::indexPathForRow(28, 0));
    UITableViewCell* odd = table.cellForRowAtIndexPath(NSIndexPath::indexPathForRow(29, 0));
    ASSERT_NE(even, nullptr);
    ASSERT_NE(odd, nullptr);
    auto* control = even->findChild<QWidget*>(QStringLiteral("deleteControl"));
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isVisible());
    auto* none = odd->findChild<QWidget*>(QStringLiteral("deleteControl"));
    EXPECT_TRUE(!none || !none->isVisible());
    // The control only reveals the row's "Delete" button; that button commits.
    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_TRUE(rows.deleted.empty());
    auto* confirm = even->findChild<QPushButton*>(QStringLiteral("deleteConfirmationButton"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->isVisible());
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(rows.deleted, std::vector<long>{28});
    EXPECT_FALSE(confirm->isVisible());
    rows.count = 29;
    table.deleteRowsAtIndexPaths({NSIndexPath::indexPathForRow(28, 0)}, UITableViewRowAnimationFade);
    EXPECT_EQ(table.numberOfRowsInSection(0), 29);
    table.setEditing(false, false);
    EXPECT_TRUE(!control->isVisible());
}

namespace {

struct PlainScreen : UIViewController {
    void loadView() override { setView(new QWidget()); }
    void viewDidAppear(bool) override { ++appeared; }
    int appeared = 0;
};

// Moves the paused slide to a time and returns where the two views are.
std::pair<int, int> slideAt(UINavigationController* nav, int ms, QWidget* upper, QWidget* lower) {
    // A finished slide lingers until its deferred deletion.
    QVariantAnimation* slide = nullptr;
    for (auto* a : nav->findChildren<QVariantAnimation*>())
        if (a->state() != QAbstractAnimation::Stopped) slide = a;
    if (!slide) return {-1, -1};
    slide->pause();
    slide->setCurrentTime(ms);
    return {upper->x(), lower->x()};
}

} // namespace

class Navigation : public ScreenTest {};

// A push slides the new screen in from the right edge while the one below
// moves 30% of the width to the left; a pop plays the same slide backwards.
TEST_F(Navigation, PushAndPopSlideTheUpperScreenAcross) {
    auto* below = new PlainScreen();
    showInWindow(below);
    auto* above = new PlainScreen();
    QWidget* upper = above->view();
    QWidget* lower = below->view();
    const int half = UINavigationController::kTransitionMs / 2;
    const double in = 0.875; // the eased progress at half time (out-cubic)

    nav()->pushViewController(above, true);
    ASSERT_TRUE(nav()->isTransitioning());
    const int w = upper->parentWidget()->width();
    auto [pushUpper, pushLower] = slideAt(nav(), half, upper, lower);
    EXPECT_NEAR(pushUpper, w * (1 - in), 1);
    EXPECT_NEAR(pushLower, -w * 0.3 * in, 1);
    slideAt(nav(), UINavigationController::kTransitionMs, upper, lower);
    EXPECT_FALSE(nav()->isTransitioning());
    EXPECT_EQ(upper->pos(), QPoint(0, 0));
    EXPECT_EQ(lower->pos(), QPoint(0, 0));
    EXPECT_FALSE(lower->isVisible());
    EXPECT_EQ(above->appeared, 1);

    const int belowAppeared = below->appeared;
    EXPECT_EQ(nav()->popViewControllerAnimated(true), above);
    ASSERT_TRUE(nav()->isTransitioning());
    auto [popUpper, popLower] = slideAt(nav(), half, upper, lower);
    EXPECT_NEAR(popUpper, w * in, 1);
    EXPECT_NEAR(popLower, -w * 0.3 * (1 - in), 1);
    slideAt(nav(), UINavigationController::kTransitionMs, upper, lower);
    EXPECT_FALSE(nav()->isTransitioning());
    EXPECT_EQ(lower->pos(), QPoint(0, 0));
    EXPECT_TRUE(lower->isVisible());
    EXPECT_EQ(below->appeared, belowAppeared + 1);
    EXPECT_EQ(nav()->topViewController(), below);
}

// The "Delete" button by keyboard, its withdrawal, and the cells of the rows
// below a deleted row moving up without being asked for again.
TEST_F(TableView, EditingKeysAndRowDeletion) {
    Rows rows;
    rows.count = 6;
    UITableView table;
    table.registerClass<UITableViewCell>(QStringLiteral("cell"));
    table.setDataSource(&rows);
    table.resize(320, 54 * 6);
    table.show();
    table.reloadData();
    table.setEditing(true, false);
    auto row = [](long r) { return NSIndexPath::indexPathForRow(r, 0); };

    QTest::keyClick(&table, Qt::Key_Down); // row 0
    QTest::keyClick(&table, Qt::Key_Down); // row 1: not editable
    QTest::keyClick(&table, Qt::Key_Delete);
    EXPECT_FALSE(table.deleteConfirmationIndexPath());
    QTest::keyClick(&table, Qt::Key_Down); // row 2
    QTest::keyClick(&table, Qt::Key_Delete);
    ASSERT_TRUE(table.deleteConfirmationIndexPath());
    EXPECT_EQ(table.deleteConfirmationIndexPath()->row, 2);
    EXPECT_TRUE(table.cellForRowAtIndexPath(row(2))->showingDeleteConfirmation());
    QTest::keyClick(&table, Qt::Key_Escape);
    EXPECT_FALSE(table.deleteConfirmationIndexPath());
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_TRUE(rows.deleted.empty());
    // A press beside the revealed button takes it back, too.
    table.showDeleteConfirmationForRowAtIndexPath(row(2));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.rectForRowAtIndexPath(row(4)).center());
    EXPECT_FALSE(table.deleteConfirmationIndexPath());
    QTest::keyClick(&table, Qt::Key_Delete);
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_EQ(rows.deleted, std::vector<long>{2});

    UITableViewCell* below = table.cellForRowAtIndexPath(row(3));
    below->textLabel()->setText(QStringLiteral("kept"));
    size_t made = table.cellsCreated();
    rows.count = 5;
    table.deleteRowsAtIndexPaths({row(2)}, UITableViewRowAnimationAutomatic);
    EXPECT_EQ(table.lastRowAnimation(), UITableViewRowAnimationAutomatic);
    EXPECT_EQ(table.cellForRowAtIndexPath(row(2)), below);
    EXPECT_EQ(below->textLabel()->text(), QStringLiteral("kept"));
    EXPECT_EQ(table.cellsCreated(), made);
    EXPECT_EQ(table.visibleCells().size(), 5u);
    EXPECT_TRUE(table.isEditing());
    // It slides up from its old place into the gap.
    EXPECT_TRUE(table.isAnimatingRows());
    EXPECT_EQ(below->y(), table.rectForRowAtIndexPath(row(3)).y());
    ASSERT_TRUE(waitFor([&table] { return !table.isAnimatingRows(); }));
    EXPECT_EQ(below->y(), table.rectForRowAtIndexPath(row(2)).y());
}

#include "PlatformTest.moc"
