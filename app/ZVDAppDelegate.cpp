#include "app/ZVDAppDelegate.h"

#include <QAction>
#include <QFontMetrics>

#include "app/MenuBar.h"
#include "platform/foundation/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIDevice.h"
#include "ui/ScreenPath.h"
#include "ui/ZVDViewController.h"

namespace {
constexpr int kMaxTitleChars = 80;
} // namespace

void registerAppDelegateClass() {
    static bool done = false;
    if (done) return;
    done = true;
    runtime::Class* delegate = runtime::registerClass("ZVDAppDelegate", [] { return new ZVDAppDelegate(); });
    delegate->addMethod("_matchingDictionaryRepresentation",
                        [](void* self, const runtime::Arguments&) -> std::any {
                            return ZVDAppDelegate::_matchingDictionaryRepresentation(self);
                        });
}

ZVDAppDelegate::ZVDAppDelegate(QObject* parent) : QObject(parent) {}

ZVDAppDelegate::~ZVDAppDelegate() {
    // The window holds the navigation stack, and with it the root screen.
    delete navigationController_.data();
    delete window_.data();
    delete rootNodeController_.data();
}

ZVDViewController* ZVDAppDelegate::rootNodeController() const {
    return qobject_cast<ZVDViewController*>(rootNodeController_.data());
}

void ZVDAppDelegate::setRootNodeController(ZVDViewController* controller) {
    rootNodeController_ = controller;
}

UINavigationController* ZVDAppDelegate::makeNavigationStack() {
    ZVDViewController* root = ZVDViewController::controller();
    if (!root) return nullptr;
    if (sessionFactory_) root->setSessionFactory(sessionFactory_);
    setRootNodeController(root);
    auto* nav = new UINavigationController(root);
    navigationController_ = nav;
    if (!UINavigationBar::hasBarTintColorProperty())
        nav->navigationBar()->setTintColor(UIColor::colorWithRed(
            double(kFallbackTint[0]), double(kFallbackTint[1]), double(kFallbackTint[2]), 1));
    connect(nav, &UINavigationController::topViewControllerChanged, this, &ZVDAppDelegate::updateWindowTitle);
    connect(root, &ZVDViewController::scanFinished, this, &ZVDAppDelegate::updateWindowTitle);
    return nav;
}

bool ZVDAppDelegate::didFinishLaunchingWithOptions(UIApplication*) {
    UINavigationController* nav = makeNavigationStack();
    if (!nav) return false;
    auto* window = new UIWindow(UIScreen::mainScreen().bounds());
    window->setRootViewController(nav);
    setWindow(window);
    updateWindowTitle();
    // Ctrl+W closes the window, and with it the application (Ctrl+Q, the
    // menu bar's Quit, as well).
    auto* close = new QAction(window);
    close->setObjectName(QStringLiteral("closeWindowAction"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
    // F5 and Ctrl+R scan again.
    auto* again = new QAction(window);
    again->setObjectName(QStringLiteral("rescanAction"));
    again->setShortcuts({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)});
    again->setShortcutContext(Qt::WindowShortcut);
    connect(again, &QAction::triggered, this, [this] { rescan(); });
    window->addAction(again);
    // Ctrl+D switches to sizes as the disk counts them and back, scanning again.
    auto* usage = new QAction(QStringLiteral("Disk Usage"), window);
    usage->setObjectName(QStringLiteral("diskUsageAction"));
    usage->setCheckable(true);
    usage->setChecked(ZVDViewController::diskUsage());
    usage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    usage->setShortcutContext(Qt::WindowShortcut);
    connect(usage, &QAction::triggered, this, &ZVDAppDelegate::setDiskUsage);
    window->addAction(usage);
    // The menus, the status bar and the find panel.
    menuBar_ = new MenuBar(this);
    window->makeKeyAndVisible();

    if (runtime::Class* item = runtime::objc_getClass("NSExtensionItem")) {
        runtime::Method* original =
            runtime::class_getInstanceMethod(item, "_matchingDictionaryRepresentation");
        runtime::Method* replacement = runtime::class_getInstanceMethod(
            runtime::objc_getClass("ZVDAppDelegate"), "_matchingDictionaryRepresentation");
        if (original && replacement) runtime::method_exchangeImplementations(original, replacement);
    }
    return true;
}

QVariantMap ZVDAppDelegate::_matchingDictionaryRepresentation(void*) {
    foundation::NSLog("Did I crash?");
    return QVariantMap();
}

void ZVDAppDelegate::applicationWillEnterForeground(UIApplication*) {
    if (ZVDViewController* root = rootNodeController(); root && root->chart()) root->chart()->reloadData();
}

bool ZVDAppDelegate::rescan(bool keepPath) {
    if (!window_) return false;
    QPointer<UINavigationController> old = navigationController_;
    // Where the user was: reopened once the new scan has ended, as far as it
    // still leads.
    std::vector<std::string> names;
    if (old)
        if (auto* top = qobject_cast<ZVDViewController*>(old->topViewController()); top && keepPath)
            names = namesBelowRoot(top->currentPath().value_or(NodePath{}));
    UINavigationController* nav = makeNavigationStack();
    if (!nav) return false;
    // The new stack's first screen scans as it loads; the old stack goes,
    // and with its first screen its scan, if one still runs.
    window_->setRootViewController(nav);
    if (old) {
        old->view()->hide();
        old->deleteLater();
    }
    if (!names.empty()) {
        QPointer<UINavigationController> target(nav);
        connect(
            rootNodeController(), &ZVDViewController::scanFinished, this,
            [target, names] {
                if (target) openScreensAlongPath(target, names);
            },
            Qt::SingleShotConnection);
    }
    if (menuBar_) menuBar_->rootChanged(rootNodeController());
    updateWindowTitle();
    return true;
}

bool ZVDAppDelegate::setDiskUsage(bool on) {
    ZVDViewController::setDiskUsage(on);
    return rescan();
}

void ZVDAppDelegate::updateWindowTitle() {
    if (!window_ || !navigationController_) return;
    UIViewController* top = navigationController_->topViewController();
    QString title = top ? top->navigationItem()->title() : QString();
    if (title.size() > kMaxTitleChars) title = title.left(kMaxTitleChars - 1) + QChar(0x2026);
    // A stopped scan's tree is partial on every screen.
    if (ZVDViewController* root = rootNodeController(); root && root->scanStopped() && !title.isEmpty())
        title += QStringLiteral(" (stopped)");
    // Sizes that are not the files' own say so.
    if (ZVDViewController::diskUsage() && !title.isEmpty()) title += QStringLiteral(" (disk usage)");
    window_->setWindowTitle(title.isEmpty() ? QStringLiteral("diskpie")
                                            : title + QStringLiteral(" \u2014 diskpie"));
}
