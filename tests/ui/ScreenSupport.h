// Shared set-up of the screen tests: one QApplication on Qt's offscreen
// platform with the main queue on its event loop, node trees built in memory,
// and browser screens shown in a window.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/ZVDAppDelegate.h"
#include "model/PathAtom.h"
#include "model/ZVDNode.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIView.h"
#include "support/AddFile.h"
#include "ui/Registration.h"
#include "ui/ZVDViewController.h"

namespace screens {

inline QApplication*& ownedApplication() {
    static QApplication* app = nullptr;
    return app;
}

class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        dispatch::installMainQueue(nullptr, std::thread::id());
        delete ownedApplication();
        ownedApplication() = nullptr;
    }
};

inline ::testing::Environment* const applicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// A private session bus for the whole test program, up before the first test.
// Qt connects to the session bus once per process and keeps that connection,
// so every test must find the same bus there, and none the machine's own. The
// address is empty where no dbus-daemon could be started.
class SessionBusEnvironment : public ::testing::Environment {
public:
    static const std::string& address() { return address_; }

    void SetUp() override {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/diskpie-tests", 1);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        // The daemon writes only its address, to the pipe: it must not hold the
        // test runner's output open, and it ends with this process however that
        // ends (a test killed at its deadline runs no tear-down).
        pid_t parent = getpid();
        // An abstract socket: a daemon that dies without its tear-down leaves
        // no socket file behind in /tmp.
        const std::string address = "--address=unix:abstract=diskpie-tests-" + std::to_string(parent);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
                dup2(null, STDERR_FILENO) < 0)
                _exit(127);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", address.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        if (pid_ < 0) {
            pid_ = -1;
            close(out[0]);
            return;
        }
        // The daemon prints its address once it listens.
        std::string line;
        pollfd ready{out[0], POLLIN, 0};
        char c;
        while (poll(&ready, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        if (line.empty()) return;
        address_ = line;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static inline std::string address_;
    pid_t pid_ = -1;
};

inline ::testing::Environment* const sessionBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new SessionBusEnvironment);

inline QApplication* application() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        ownedApplication() = app;
    }
    QCoreApplication* core = app;
    dispatch::installMainQueue(
        [core](dispatch::Task t) { QMetaObject::invokeMethod(core, std::move(t), Qt::QueuedConnection); },
        std::this_thread::get_id());
    installInteractionFilter();
    registerScreenClasses();
    return app;
}

template <class F> bool waitFor(F done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

inline void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// A root "Disk" with n folder children "C<i>" of decreasing size (child i has
// n - i + 1 KiB in one file).
inline Ref<ZVDNode> rootWithChildren(size_t n) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    for (size_t i = 0; i < n; ++i)
        addFile(*root, "C" + std::to_string(i) + "/f", (n - i + 1) * 1024);
    return root;
}

// Launches the application delegate with the sessions made by the factory
// and brings its window to the front; null when it could not.
inline std::unique_ptr<ZVDAppDelegate> launchDelegate(ZVDViewController::SessionFactory factory) {
    auto delegate = std::make_unique<ZVDAppDelegate>();
    delegate->setSessionFactory(std::move(factory));
    if (!delegate->didFinishLaunchingWithOptions(&UIApplication::sharedApplication())) return nullptr;
    UIWindow* w = delegate->window();
    w->activateWindow();
    if (!waitFor([w] { return QApplication::activeWindow() == w; }, 2000)) return nullptr;
    return delegate;
}

// The platform state the screens change, reset for each test.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
        UIDevice::currentDevice().setSystemVersion(QStringLiteral("10.0"));
        UIScreen::mainScreen().setScale(1);
        foundation::setDeviceRoot("/");
    }
    void TearDown() override {
        window_.reset();
        spin(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomUnspecified);
        foundation::setDeviceRoot("/");
    }

    // Shows a scanned screen for the last node of the path in a window with a
    // navigation controller; the window and the stack live until the test ends.
    ZVDViewController* showScreen(const Ref<ZVDNode>& root, NodePath path = {}) {
        ZVDViewController* vc = ZVDViewController::controller();
        if (!vc) return nullptr;
        vc->setRoot(root);
        vc->setDoneScan(true);
        vc->setCurrentPath(path.empty() ? NodePath{root} : path);
        showInWindow(vc);
        return vc;
    }
    void showInWindow(UIViewController* vc) {
        window_ = std::make_unique<Window>();
        window_->nav = new UINavigationController(vc);
        window_->window = std::make_unique<UIWindow>(UIScreen::mainScreen().bounds());
        window_->window->setRootViewController(window_->nav);
        window_->window->makeKeyAndVisible();
        spin(1);
    }
    UINavigationController* nav() const { return window_ ? window_->nav : nullptr; }
    UIWindow* window() const { return window_ ? window_->window.get() : nullptr; }
    // Closes the window, and with it the navigation stack and its screens.
    void closeWindow() {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    struct Window {
        UINavigationController* nav = nullptr;
        std::unique_ptr<UIWindow> window;
        ~Window() {
            delete nav;
            window.reset();
        }
    };
    std::unique_ptr<Window> window_;
};

} // namespace screens
