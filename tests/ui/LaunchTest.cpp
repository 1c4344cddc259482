// Start-up: the delegate's launch steps by system version, the extension item
// exchange, the foreground reload, the window title, the main loop, and the
// program's window and screenshot modes.
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <unistd.h>

#include "ScreenSupport.h"
#include "app/ZVDAppDelegate.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/NSExtensionItem.h"
#include "support/LogCapture.h"
#include "support/ParamName.h"
#include "support/TempTree.h"

using namespace screens;

namespace {

// The class registry as a fresh process has it for the current system version.
void freshRegistry() {
    runtime::unregisterClass("NSExtensionItem");
    registerPlatformClasses();
    runtime::objc_getClass("ZVDAppDelegate")
        ->addMethod("_matchingDictionaryRepresentation",
                    [](void* self, const runtime::Arguments&) -> std::any {
                        return ZVDAppDelegate::_matchingDictionaryRepresentation(self);
                    });
}

class Launch : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        registerAppDelegateClass();
        tree_.deviceLayout();
        tree_.file("/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", 4000);
        tree_.file("/Applications/Notes.app/Notes", 2000);
        tree_.file("/usr/lib/libx.dylib", 1000);
        ASSERT_TRUE(foundation::setDeviceRoot(tree_.root()));
    }
    void TearDown() override {
        if (delegate_) {
            if (ZVDViewController* root = delegate_->rootNodeController()) {
                EXPECT_TRUE(waitFor([root] { return root->doneScan(); }));
            }
            EXPECT_TRUE(
                waitFor([] { return UIApplication::sharedApplication().backgroundTaskCount() == 0; }));
            delete delegate_;
            delegate_ = nullptr;
        }
        UIDevice::currentDevice().setSystemVersion(QStringLiteral("10.0"));
        freshRegistry();
        ScreenTest::TearDown();
    }
    ZVDAppDelegate* launch(const char* version) {
        UIDevice::currentDevice().setSystemVersion(QString::fromLatin1(version));
        freshRegistry();
        delegate_ = new ZVDAppDelegate();
        EXPECT_TRUE(delegate_->didFinishLaunchingWithOptions(&UIApplication::sharedApplication()));
        return delegate_;
    }
    UINavigationController* navOf(ZVDAppDelegate* d) {
        return qobject_cast<UINavigationController*>(d->window()->rootViewController());
    }
    TempTree tree_;
    ZVDAppDelegate* delegate_ = nullptr;
};

} // namespace

struct TintCase {
    const char* version;
    bool tinted;
};

class LaunchByVersion : public Launch, public ::testing::WithParamInterface<TintCase> {};

TEST_P(LaunchByVersion, BarTintFallbackOnlyBelowVersionSeven) {
    TintCase c = GetParam();
    ZVDAppDelegate* d = launch(c.version);
    UINavigationBar* bar = navOf(d)->navigationBar();
    EXPECT_EQ(bar->hasTintColor(), c.tinted);
    if (c.tinted) {
        UIColor tint = bar->tintColor();
        EXPECT_EQ(tint.red(), double(128.0f / 255.0f));
        EXPECT_EQ(tint.green(), double(144.0f / 255.0f));
        EXPECT_EQ(tint.blue(), double(176.0f / 255.0f));
        EXPECT_EQ(tint.alpha(), 1.0);
    }
    // The window shows the navigation stack with the first screen, which scans.
    EXPECT_TRUE(d->window()->isVisible());
    ASSERT_NE(d->rootNodeController(), nullptr);
    EXPECT_EQ(navOf(d)->topViewController(), d->rootNodeController());
    EXPECT_TRUE(waitFor([d] { return d->rootNodeController()->doneScan(); }));
}

INSTANTIATE_TEST_SUITE_P(Versions, LaunchByVersion,
                         ::testing::Values(TintCase{"5.1", true}, TintCase{"6.1.3", true},
                                           TintCase{"7.0", false}, TintCase{"10.0", false}),
                         [](const auto& caseInfo) { return "Version" + paramName(caseInfo.param.version); });

TEST_F(Launch, ExtensionItemExchangeFromVersionEight) {
    // Before the exchange the platform's own answer.
    UIDevice::currentDevice().setSystemVersion(QStringLiteral("8.0"));
    freshRegistry();
    {
        NSExtensionItem item;
        EXPECT_FALSE(item._matchingDictionaryRepresentation().isEmpty());
    }
    LogCapture log;
    launch("8.0");
    NSExtensionItem item;
    EXPECT_TRUE(item._matchingDictionaryRepresentation().isEmpty());
    EXPECT_TRUE(log.contains("Did I crash?"));
}

TEST_F(Launch, WithoutTheExtensionItemClassNothingIsExchanged) {
    LogCapture log;
    ZVDAppDelegate* d = launch("7.1");
    EXPECT_EQ(runtime::objc_getClass("NSExtensionItem"), nullptr);
    ASSERT_NE(d->rootNodeController(), nullptr);
    // The delegate's own operation is still its own.
    std::any own = runtime::sendMessage(runtime::objc_getClass("ZVDAppDelegate"), d,
                                        "_matchingDictionaryRepresentation");
    EXPECT_TRUE(std::any_cast<QVariantMap>(own).isEmpty());
    EXPECT_TRUE(log.contains("Did I crash?"));
}

TEST_F(Launch, ForegroundReloadsTheRootChartAndTheTitleNamesTheTopScreen) {
    ZVDAppDelegate* d = launch("10.0");
    ZVDViewController* root = d->rootNodeController();
    ASSERT_TRUE(waitFor([root] { return root->doneScan(); }));
    EXPECT_EQ(d->window()->windowTitle(), QStringLiteral("Disk \u2014 diskpie"));
    Ref<ZVDNode> first = root->currentNodes().at(0);
    ZVDViewController* child = root->controllerWithNode(first);
    navOf(d)->pushViewController(child, false);
    EXPECT_EQ(d->window()->windowTitle(),
              QString::fromStdString(first->name()) + QStringLiteral(" \u2014 diskpie"));
    size_t rootReloads = root->chart()->reloadCount(), childReloads = child->chart()->reloadCount();
    UIApplication& app = UIApplication::sharedApplication();
    app.setDelegate(d);
    app.applicationStateChanged(Qt::ApplicationHidden);
    app.applicationStateChanged(Qt::ApplicationInactive); // not yet the foreground
    EXPECT_EQ(root->chart()->reloadCount(), rootReloads);
    app.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(root->chart()->reloadCount(), rootReloads + 1);
    // Minimising the window and restoring it is the desktop's way there.
    d->window()->setWindowState(Qt::WindowMinimized);
    d->window()->setWindowState(Qt::WindowNoState);
    app.setDelegate(nullptr);
    EXPECT_EQ(root->chart()->reloadCount(), rootReloads + 2);
    EXPECT_EQ(child->chart()->reloadCount(), childReloads);
}

TEST_F(Launch, MainLoopFindsTheDelegateByName) {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    QTimer::singleShot(0, qApp, [] {
        auto* d = dynamic_cast<ZVDAppDelegate*>(UIApplication::sharedApplication().delegate());
        ASSERT_NE(d, nullptr);
        ZVDViewController* root = d->rootNodeController();
        if (root->doneScan())
            qApp->quit();
        else
            QObject::connect(root, &ZVDViewController::scanFinished, qApp, [] { qApp->quit(); });
    });
    EXPECT_EQ(UIApplicationMain(argc, argv, nullptr, "ZVDAppDelegate"), 0);
    EXPECT_EQ(UIApplication::sharedApplication().delegate(), nullptr);
    EXPECT_EQ(UIApplicationMain(argc, argv, nullptr, "NoSuchDelegate"), 1);
    application(); // the main queue again for the tests after this one
}

namespace {

struct ProgramRun {
    int status = -1;
    QString out, err;
};

ProgramRun runProgram(const QStringList& args, bool display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a runtime folder Qt has something to say, which must not reach stderr.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(v));
    if (display) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(DISKPIE_BINARY), args);
    ProgramRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

TEST_F(Launch, ScreenshotWithoutADisplayInEitherIdiom) {
    struct Case {
        const char* idiom;
        QSize size;
    };
    for (Case c : {Case{"pad", QSize(1024, 768)}, Case{"phone", QSize(390, 844)}}) {
        SCOPED_TRACE(c.idiom);
        TempTree out;
        QString file = QString::fromStdString(out.root()) + QStringLiteral("/shot.png");
        ProgramRun r = runProgram({QStringLiteral("--screenshot"), file, QStringLiteral("--root"),
                                   QString::fromStdString(tree_.root()), QStringLiteral("--idiom"),
                                   QString::fromLatin1(c.idiom)},
                                  false);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, QString()); // none of Qt's messages
        QImage shot(file);
        ASSERT_FALSE(shot.isNull());
        // The device's screen, with the menu bar above it and the status bar below.
        EXPECT_EQ(shot.width(), c.size.width());
        EXPECT_GT(shot.height(), c.size.height() + 30);
        // The chart's dark background and the white table are both there.
        bool dark = false, white = false;
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7) {
                QColor px = shot.pixelColor(x, y);
                dark = dark || px.lightness() < 20;
                white = white || px.lightness() > 250;
            }
        EXPECT_TRUE(dark);
        EXPECT_TRUE(white);
    }
    // A file that cannot be written is an error.
    ProgramRun bad = runProgram({QStringLiteral("--screenshot"), QStringLiteral("/nonexistent/dir/shot.png"),
                                 QStringLiteral("--root"), QString::fromStdString(tree_.root())},
                                false);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("cannot write the screenshot")));
}

// A screen in edit mode, its first row's red "Delete" revealed; a screen
// without deletable rows is an error.
TEST_F(Launch, ScreenshotOfAScreenInEditMode) {
    TempTree out;
    QString file = QString::fromStdString(out.root()) + QStringLiteral("/edit.png");
    QStringList args{QStringLiteral("--screenshot"), file, QStringLiteral("--root"),
                     QString::fromStdString(tree_.root()), QStringLiteral("--screenshot-edit")};
    ProgramRun r = runProgram(args + QStringList{QStringLiteral("Photos/100APPLE")}, false);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QImage shot(file);
    ASSERT_FALSE(shot.isNull());
    bool red = false;
    for (int y = 0; y < shot.height() && !red; ++y)
        for (int x = 0; x < shot.width() && !red; ++x)
            red = shot.pixelColor(x, y) == QColor(255, 59, 48);
    EXPECT_TRUE(red);
    ProgramRun none = runProgram(args + QStringList{QStringLiteral("Photos")}, false);
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.err.contains(QStringLiteral("no screen with rows to delete at Photos")))
        << none.err.toStdString();
}

TEST_F(Launch, WithoutADisplayTheReportSaysHowToOpenTheWindow) {
    ProgramRun r = runProgram({QStringLiteral("--root"), QString::fromStdString(tree_.root())}, false);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Disk")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("DISPLAY")));
}

// The X server goes away while the window is open, during and after the scan:
// the program ends by itself with a failure status, neither hanging nor
// crashing.
TEST_F(Launch, ADisplayThatGoesAwayEndsTheProgram) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) GTEST_SKIP() << "no Xvfb here";
    // Long enough for the window to be up even on a loaded machine (a display
    // lost while Qt is still connecting is not what this test is about).
    for (int waitMs : {1000, 2500}) {
        SCOPED_TRACE(waitMs);
        // The server picks a free display and writes its number once it
        // listens: a fixed number could be another run's server, which this
        // one would then neither own nor stop.
        QProcess server;
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        ASSERT_TRUE(server.waitForStarted());
        QByteArray announced;
        ASSERT_TRUE(waitFor(
            [&] {
                announced += server.readAllStandardOutput();
                return announced.contains('\n');
            },
            10000))
            << server.readAllStandardError().toStdString();
        bool numbered = false;
        int display = announced.trimmed().toInt(&numbered);
        ASSERT_TRUE(numbered) << announced.toStdString();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(DISKPIE_BINARY),
                      {QStringLiteral("--root"), QString::fromStdString(tree_.root())});
        ASSERT_TRUE(program.waitForStarted());
        spin(waitMs);
        ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(10000));
        bool ended = program.waitForFinished(15000);
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(program.exitCode(), 0);
    }
}
