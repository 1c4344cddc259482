#include "platform/uikit/UIApplication.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dispatch/Dispatch.h"
#include "platform/runtime/Runtime.h"
#include "platform/services/Services.h"
#include "platform/uikit/NSExtensionItem.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIView.h"

namespace {

const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

bool screenSaverAnswers() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    QDBusReply<bool> registered =
        bus.interface()->isServiceRegistered(QString::fromLatin1(kScreenSaverService));
    return registered.isValid() && registered.value();
}

} // namespace

UIApplication& UIApplication::sharedApplication() {
    static UIApplication* app = new UIApplication();
    return *app;
}

void UIApplication::setIdleTimerDisabled(bool disabled) {
    if (disabled == idleTimerDisabled_) return;
    idleTimerDisabled_ = disabled;
    if (!QCoreApplication::instance()) return;
    if (disabled) {
        if (!screenSaverAnswers()) return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kScreenSaverService), QString::fromLatin1(kScreenSaverPath),
            QString::fromLatin1(kScreenSaverService), QStringLiteral("Inhibit"));
        call << QStringLiteral("diskpie") << QStringLiteral("Scanning");
        QDBusReply<uint> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        if (reply.isValid()) cookie_ = reply.value();
    } else if (cookie_ != 0) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kScreenSaverService), QString::fromLatin1(kScreenSaverPath),
            QString::fromLatin1(kScreenSaverService), QStringLiteral("UnInhibit"));
        call << cookie_;
        QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        cookie_ = 0;
    }
}

UIBackgroundTaskIdentifier
UIApplication::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
    std::lock_guard lock(tasksMutex_);
    UIBackgroundTaskIdentifier id = nextTask_++;
    tasks_[id] = std::move(handler);
    return id;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
    std::lock_guard lock(tasksMutex_);
    tasks_.erase(identifier);
}

size_t UIApplication::backgroundTaskCount() const {
    std::lock_guard lock(tasksMutex_);
    return tasks_.size();
}

void UIApplication::expireBackgroundTasks() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(tasksMutex_);
        for (auto& [id, h] : tasks_)
            if (h) handlers.push_back(h);
    }
    for (auto& h : handlers)
        dispatch::mainQueue().sync(h);
}

void UIApplication::applicationStateChanged(Qt::ApplicationState state) {
    UIApplicationDelegate* d = delegate_;
    Qt::ApplicationState old = state_;
    state_ = state;
    if (!d || old == state) return;
    if (old == Qt::ApplicationActive) d->applicationWillResignActive(this);
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) {
        if (!inBackground_) {
            inBackground_ = true;
            d->applicationDidEnterBackground(this);
        }
    } else if (inBackground_ && state == Qt::ApplicationActive) {
        // Only a return to the active state leaves the background: a window
        // that loses focus on its way down reports inactive after it has gone.
        inBackground_ = false;
        d->applicationWillEnterForeground(this);
    }
    if (state == Qt::ApplicationActive) d->applicationDidBecomeActive(this);
}

void registerPlatformClasses() {
    services::registerServiceClasses();
    if (UIDevice::currentDevice().systemMajorVersion() >= 8) {
        runtime::Class* cls =
            runtime::registerClass(NSExtensionItem::className, [] { return new NSExtensionItem(); });
        if (!cls->instanceMethod("_matchingDictionaryRepresentation"))
            cls->addMethod(
                "_matchingDictionaryRepresentation", [](void* self, const runtime::Arguments&) -> std::any {
                    return NSExtensionItem::platformMatchingDictionary(static_cast<NSExtensionItem*>(self));
                });
    } else {
        runtime::unregisterClass(NSExtensionItem::className);
    }
}

int UIApplicationMain(int& argc, char** argv, const char* principalClassName, const char* delegateClassName) {
    (void)principalClassName; // the default application class
    std::unique_ptr<QApplication> qapp;
    if (!QCoreApplication::instance()) qapp = std::make_unique<QApplication>(argc, argv);
    QCoreApplication* core = QCoreApplication::instance();
    dispatch::installMainQueue(
        [core](dispatch::Task task) {
            QMetaObject::invokeMethod(core, std::move(task), Qt::QueuedConnection);
        },
        std::this_thread::get_id());
    installInteractionFilter();
    registerPlatformClasses();

    UIApplication& app = UIApplication::sharedApplication();
    runtime::Class* cls = runtime::objc_getClass(delegateClassName ? delegateClassName : "");
    QObject* instance = cls ? cls->createInstance() : nullptr;
    auto* delegate = dynamic_cast<UIApplicationDelegate*>(instance);
    if (!delegate) {
        delete instance;
        qWarning("diskpie: no application delegate class named %s",
                 delegateClassName ? delegateClassName : "(null)");
        return 1;
    }
    app.setDelegate(delegate);
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &app,
                     [&app](Qt::ApplicationState s) { app.applicationStateChanged(s); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &app,
                     [&app, delegate] { delegate->applicationWillTerminate(&app); });
    // The global queue is made before the exit hook is registered, so the hook
    // runs before the queue's threads are joined at exit.
    (void)dispatch::globalQueue();
    static bool hookRegistered = false;
    if (!hookRegistered) {
        hookRegistered = true;
        // An exit from inside the loop (the display went away) while background
        // work still holds running time: that work waits for the main thread,
        // which will not come back, so the process ends here.
        std::atexit([] {
            if (UIApplication::sharedApplication().backgroundTaskCount() > 0) {
                std::fflush(nullptr);
                std::_Exit(1);
            }
        });
    }
    int status = 1;
    if (delegate->didFinishLaunchingWithOptions(&app)) status = QApplication::exec();
    app.setIdleTimerDisabled(false);
    // Work that has finished with the main thread (a scan past its
    // completion) ends its background time in a moment.
    for (int i = 0; i < 200 && app.backgroundTaskCount() > 0; ++i)
        QThread::msleep(10);
    if (app.backgroundTaskCount() > 0) {
        // The loop ended (window closed) while a background task still runs;
        // it would wait for the main thread forever.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    app.setDelegate(nullptr);
    delete instance;
    QObject::disconnect(qApp, nullptr, &app, nullptr);
    dispatch::installMainQueue(nullptr, std::thread::id());
    return status;
}
