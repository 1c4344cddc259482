// The application: its delegate and lifecycle callbacks, the idle timer (a
// screen-saver inhibition over the session bus where one answers), background
// running time, ignoring input, and the main loop entered with the delegate
// class's name.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class UIApplication;

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;
    virtual bool didFinishLaunchingWithOptions(UIApplication* application) = 0;
    virtual void applicationWillResignActive(UIApplication*) {}
    virtual void applicationDidEnterBackground(UIApplication*) {}
    virtual void applicationWillEnterForeground(UIApplication*) {}
    virtual void applicationDidBecomeActive(UIApplication*) {}
    virtual void applicationWillTerminate(UIApplication*) {}
};

using UIBackgroundTaskIdentifier = uint64_t;
constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

class UIApplication : public QObject {
    Q_OBJECT
public:
    static UIApplication& sharedApplication();

    UIApplicationDelegate* delegate() const { return delegate_; }
    void setDelegate(UIApplicationDelegate* d) { delegate_ = d; }

    // While true the desktop's screen saver is held off (org.freedesktop.ScreenSaver
    // Inhibit); nothing happens where no such service answers.
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled);
    // The inhibition cookie while one is held (0 otherwise).
    uint32_t screenSaverCookie() const { return cookie_; }

    // Background running time. Callable from any thread; the expiry handler
    // runs on the main thread, and on a desktop only when expireBackgroundTasks
    // asks for it.
    UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
    size_t backgroundTaskCount() const;
    // Runs the expiry handler of every background task still held (tests).
    void expireBackgroundTasks();

    // Main thread. ignoringInteractionEventsChanged tells when the first
    // begin and the last end come.
    void beginIgnoringInteractionEvents() {
        if (ignoring_++ == 0) emit ignoringInteractionEventsChanged(true);
    }
    void endIgnoringInteractionEvents() {
        if (ignoring_ > 0 && --ignoring_ == 0) emit ignoringInteractionEventsChanged(false);
    }
    bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

    // Delivers the lifecycle callbacks for a change of the desktop's application
    // state (active, inactive, hidden) to the delegate.
    void applicationStateChanged(Qt::ApplicationState state);

signals:
    void ignoringInteractionEventsChanged(bool ignoring);

private:
    UIApplication() = default;
    UIApplicationDelegate* delegate_ = nullptr;
    bool idleTimerDisabled_ = false;
    uint32_t cookie_ = 0;
    mutable std::mutex tasksMutex_;
    std::map<UIBackgroundTaskIdentifier, std::function<void()>> tasks_;
    UIBackgroundTaskIdentifier nextTask_ = 1;
    std::atomic<int> ignoring_{0};
    Qt::ApplicationState state_ = Qt::ApplicationActive;
    bool inBackground_ = false;
};

// Registers the platform's own classes for the current system version
// (NSExtensionItem from 8.0 on; removed below it).
void registerPlatformClasses();

// Enters the main loop: makes the application object from the arguments
// (which must hold only what Qt may be given), installs the main queue, makes
// the delegate from the class registry by its name, runs the launch callback
// and the event loop. Returns the loop's exit status.
int UIApplicationMain(int& argc, char** argv, const char* principalClassName, const char* delegateClassName);
