// Shared set-up of the screen tests: one QApplication on Qt's offscreen
// platform with the main queue on its event loop, node trees built in memory,
// and browser screens shown in a window.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

#include "model/PathAtom.h"
#include "model/ZVDNode.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIView.h"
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

inline ::testing::Environment* const applicationEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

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
    dispatch::installMainQueue([core](dispatch::Task t) { QMetaObject::invokeMethod(core, std::move(t), Qt::QueuedConnection); },
                               std::this_thread::get_id());
    installInteractionFilter();
    registerScreenClasses();
    return app;
}

template <class F>
bool waitFor(F done, int ms = 10000) {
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

// Files a file of the given size under a category path; the file's real path
// defaults to the category path under "/".
inline void addFile(ZVDNode& root, const std::string& categoryPath, uint64_t size, const std::string& file = "") {
    PathAtom* atom = PathAtom::make(nullptr, file.empty() ? "/" + categoryPath : file);
    root.addNode(categoryPath, atom, size);
    atom->release();
}

// A root "Disk" with n folder children "C<i>" of decreasing size (child i has
// n - i + 1 KiB in one file).
inline Ref<ZVDNode> rootWithChildren(size_t n) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    for (size_t i = 0; i < n; ++i) addFile(*root, "C" + std::to_string(i) + "/f", (n - i + 1) * 1024);
    return root;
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
