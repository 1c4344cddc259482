// The application delegate: builds the window, the navigation stack and the
// first browser screen at launch, adjusts the platform, and redraws the root
// screen's chart when the application returns to the foreground.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "app/MenuBar.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"

class ScanSession;
class ZVDViewController;

class ZVDAppDelegate : public QObject, public UIApplicationDelegate {
    Q_OBJECT
public:
    // The navigation bar's tint where the bar has no bar tint colour.
    static constexpr float kFallbackTint[3] = {128.0f / 255.0f, 144.0f / 255.0f, 176.0f / 255.0f};

    explicit ZVDAppDelegate(QObject* parent = nullptr);
    ~ZVDAppDelegate() override;

    bool didFinishLaunchingWithOptions(UIApplication* application) override;
    // The replacement for the extension item's matching dictionary.
    static QVariantMap _matchingDictionaryRepresentation(void* self);
    void applicationWillResignActive(UIApplication*) override {}
    void applicationDidEnterBackground(UIApplication*) override {}
    void applicationWillEnterForeground(UIApplication* application) override;
    void applicationDidBecomeActive(UIApplication*) override {}
    void applicationWillTerminate(UIApplication*) override {}

    UIWindow* window() const { return window_; }
    void setWindow(UIWindow* window) { window_ = window; }
    ZVDViewController* rootNodeController() const;
    void setRootNodeController(ZVDViewController* controller);

    // A new first screen with a new scan in place of the whole stack (F5,
    // Ctrl+R); false when no screen could be made. With keepPath the
    // screens down to where the user was open again once the scan has ended
    // (as far as the new tree still has them).
    bool rescan(bool keepPath = true);
    // The menu bar, once the window has been made.
    MenuBar* menuBar() const { return menuBar_; }
    // Switches between file sizes and the disk's own count (allocated blocks,
    // hard links once) and scans again (Ctrl+D).
    bool setDiskUsage(bool on);
    // The sessions every first screen is given (tests); by default each
    // scans the whole device.
    void setSessionFactory(std::function<std::shared_ptr<ScanSession>()> factory) {
        sessionFactory_ = std::move(factory);
    }

private:
    UINavigationController* makeNavigationStack();
    void updateWindowTitle();
    QPointer<UIWindow> window_;
    QPointer<QObject> rootNodeController_;
    QPointer<UINavigationController> navigationController_;
    QPointer<MenuBar> menuBar_;
    std::function<std::shared_ptr<ScanSession>()> sessionFactory_;
};

// Registers "ZVDAppDelegate" and its replacement operation in the class
// registry, where the main loop finds the delegate by name.
void registerAppDelegateClass();
