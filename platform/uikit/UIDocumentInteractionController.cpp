#include "platform/uikit/UIDocumentInteractionController.h"

#include "platform/desktop/DocumentPreview.h"
#include "platform/uikit/UIApplication.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMimeDatabase>
#include <QWidget>

#include <sys/stat.h>

namespace {

std::optional<desktop::DesktopLocations>& locationsOverride() {
    static std::optional<desktop::DesktopLocations> locations;
    return locations;
}

desktop::DesktopLocations desktopLocations() {
    return locationsOverride() ? *locationsOverride() : desktop::DesktopLocations::fromEnvironment();
}

// The desktop's applications for a readable regular file's type; none when
// the file is not one.
std::vector<desktop::DesktopApplication> openInApplications(const QString& path) {
    if (path.isEmpty()) return {};
    QMimeType type = desktop::mimeTypeOfFile(path);
    if (!type.isValid()) return {};
    return desktop::DesktopApplications(desktopLocations()).applicationsForType(type);
}

// The file manager for the folder that holds the path.
std::optional<desktop::DesktopApplication> folderApplication(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return std::nullopt;
    return desktop::DesktopApplications(desktopLocations())
        .defaultApplicationForType(QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")));
}

QIcon applicationIcon(const desktop::DesktopApplication& app) {
    if (app.icon.isEmpty()) return {};
    return QFileInfo(app.icon).isAbsolute() ? QIcon(app.icon) : QIcon::fromTheme(app.icon);
}

} // namespace

UIDocumentInteractionController*
UIDocumentInteractionController::interactionControllerWithURL(const QUrl& fileUrl, QObject* parent) {
    return new UIDocumentInteractionController(fileUrl, parent);
}

UIDocumentInteractionController::UIDocumentInteractionController(const QUrl& fileUrl, QObject* parent)
    : QObject(parent), url_(fileUrl) {}

UIDocumentInteractionController::~UIDocumentInteractionController() {
    // The viewer and the menu belong to other widgets; they go with the
    // controller, without callbacks to a delegate that may be going too.
    if (preview_) {
        preview_->disconnect(this);
        delete preview_.data();
    }
    if (menu_) {
        menu_->disconnect(this);
        delete menu_.data();
    }
}

void UIDocumentInteractionController::setDelegate(UIDocumentInteractionControllerDelegate* d) {
    delegate_ = d;
    delegateObject_ = dynamic_cast<QObject*>(d);
    delegateIsObject_ = delegateObject_ != nullptr;
}

UIDocumentInteractionControllerDelegate* UIDocumentInteractionController::delegate() const {
    // A QObject delegate that has been destroyed is no delegate any more.
    return delegateIsObject_ && !delegateObject_ ? nullptr : delegate_;
}

QString UIDocumentInteractionController::filePath() const {
    return url_.isLocalFile() ? url_.toLocalFile() : QString();
}

desktop::DocumentPreview* UIDocumentInteractionController::presentedPreview() const {
    return preview_.data();
}
QMenu* UIDocumentInteractionController::presentedMenu() const {
    return menu_.data();
}

void UIDocumentInteractionController::setDesktopLocationsForTesting(
    std::optional<desktop::DesktopLocations> locations) {
    locationsOverride() = std::move(locations);
}

bool UIDocumentInteractionController::presentPreviewAnimated(bool animated) {
    Q_UNUSED(animated); // the viewer opens as a window of its own
    const QString path = filePath();
    UIDocumentInteractionControllerDelegate* d = delegate();
    if (path.isEmpty() || !d) return false;
    QPointer<UIDocumentInteractionController> self(this);
    QWidget* host = d->documentInteractionControllerViewControllerForPreview(this);
    if (!self || !host) return false;
    std::unique_ptr<desktop::DocumentPreview> preview(desktop::DocumentPreview::create(path, host));
    if (!preview || !endCurrentPresentation()) return false;

    preview_ = preview.release();
    connect(preview_.data(), &QDialog::finished, this, &UIDocumentInteractionController::previewFinished);
    // As the device's preview covers its screen: nothing else happens in the
    // window until the preview has ended and its delegate has heard so.
    preview_->setWindowModality(Qt::WindowModal);
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
    return true;
}

bool UIDocumentInteractionController::presentOpenInMenuFromRect(const QRect& rect, QWidget* inView,
                                                                bool animated) {
    Q_UNUSED(animated);
    const QString path = filePath();
    if (path.isEmpty() || !inView) return false;
    // Reading the type also proves the file is there and readable, as the
    // application started on it will need.
    std::vector<desktop::DesktopApplication> apps = openInApplications(path);
    if (apps.empty()) return false;

    auto* menu = new QMenu(inView);
    menu->setObjectName(QStringLiteral("OpenInMenu"));
    for (size_t i = 0; i < apps.size(); ++i) {
        if (i == 1) menu->addSeparator(); // the default application stands apart
        QAction* action = menu->addAction(applicationIcon(apps[i]), apps[i].name);
        action->setData(apps[i].id);
        connect(action, &QAction::triggered, this,
                [app = apps[i], path] { desktop::startApplication(app, path); });
    }
    if (!endCurrentPresentation()) {
        delete menu;
        return false;
    }
    showMenu(menu, MenuKind::OpenIn, rect, inView);
    return true;
}

bool UIDocumentInteractionController::presentOptionsMenuFromRect(const QRect& rect, QWidget* inView,
                                                                 bool animated) {
    Q_UNUSED(animated);
    const QString path = filePath();
    if (path.isEmpty() || !inView) return false;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false; // gone since the scan

    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString folder = QFileInfo(path).absolutePath();
    std::optional<desktop::DesktopApplication> folderApp = folderApplication(folder);
    if (!clipboard && !folderApp) return false;

    auto* menu = new QMenu(inView);
    menu->setObjectName(QStringLiteral("OptionsMenu"));
    if (clipboard) {
        QAction* copy =
            menu->addAction(QIcon::fromTheme(QStringLiteral("edit-copy")), QStringLiteral("Copy Path"));
        connect(copy, &QAction::triggered, this, [path] {
            if (QClipboard* c = QGuiApplication::clipboard()) c->setText(path);
        });
    }
    if (folderApp) {
        QAction* show = menu->addAction(QIcon::fromTheme(QStringLiteral("folder-open")),
                                        QStringLiteral("Show in Folder"));
        connect(show, &QAction::triggered, this,
                [app = *folderApp, folder] { desktop::startApplication(app, folder); });
    }
    if (!endCurrentPresentation()) {
        delete menu;
        return false;
    }
    showMenu(menu, MenuKind::Options, rect, inView);
    return true;
}

bool UIDocumentInteractionController::hasOpenInApplications() const {
    return !openInApplications(filePath()).empty();
}

bool UIDocumentInteractionController::canShowInFolder() const {
    const QString path = filePath();
    return !path.isEmpty() && folderApplication(QFileInfo(path).absolutePath()).has_value();
}

bool UIDocumentInteractionController::showInFolder() const {
    const QString path = filePath();
    if (path.isEmpty()) return false;
    const QString folder = QFileInfo(path).absolutePath();
    std::optional<desktop::DesktopApplication> app = folderApplication(folder);
    return app && desktop::startApplication(*app, folder);
}

void UIDocumentInteractionController::showMenu(QMenu* menu, MenuKind kind, const QRect& rect,
                                               QWidget* inView) {
    menu_ = menu;
    menuKind_ = kind;
    const quint64 generation = ++menuGeneration_;
    // A chosen action is triggered after the menu hides: the dismissal is
    // reported from the event loop, once the choice has run.
    // A click that closes the menu goes no further, and until the dismissal
    // has been reported no input reaches the screens.
    menu->setAttribute(Qt::WA_NoMouseReplay);
    connect(menu, &QMenu::aboutToHide, this, [this, menu, kind, generation] {
        UIApplication::sharedApplication().beginIgnoringInteractionEvents();
        QPointer<UIDocumentInteractionController> self(this);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, menu, kind, generation] {
                UIApplication::sharedApplication().endIgnoringInteractionEvents();
                if (self) self->menuHidden(menu, kind, generation);
            },
            Qt::QueuedConnection);
    });
    // The menu hangs from the rectangle it is presented from (the tapped row,
    // a point in a slice); from the middle of a rectangle that fills the view.
    const QRect within = rect.isValid() ? rect : inView->rect();
    const bool fillsView = within.contains(inView->rect());
    menu->popup(
        inView->mapToGlobal(fillsView ? within.center() : QPoint(within.left(), within.bottom() + 1)));
}

void UIDocumentInteractionController::menuHidden(QMenu* menu, MenuKind kind, quint64 generation) {
    if (generation != menuGeneration_ || menu_.data() != menu) return; // already ended
    menu_.clear();
    menu->deleteLater();
    notifyMenuDismissed(kind);
}

void UIDocumentInteractionController::notifyMenuDismissed(MenuKind kind) {
    notify(
        kind == MenuKind::OpenIn
            ? &UIDocumentInteractionControllerDelegate::documentInteractionControllerDidDismissOpenInMenu
            : &UIDocumentInteractionControllerDelegate::documentInteractionControllerDidDismissOptionsMenu);
}

void UIDocumentInteractionController::previewFinished() {
    if (!preview_) return;
    preview_->disconnect(this);
    preview_->deleteLater();
    preview_.clear();
    notify(&UIDocumentInteractionControllerDelegate::documentInteractionControllerDidEndPreview);
}

void UIDocumentInteractionController::dismissPreviewAnimated(bool animated) {
    Q_UNUSED(animated);
    if (preview_) preview_->reject(); // finished() reports the end
}

void UIDocumentInteractionController::dismissMenuAnimated(bool animated) {
    Q_UNUSED(animated);
    if (!menu_) return;
    QMenu* menu = menu_.data();
    const MenuKind kind = menuKind_;
    menu->disconnect(this);
    menu->hide();
    ++menuGeneration_;
    menu_.clear();
    menu->deleteLater();
    notifyMenuDismissed(kind);
}

bool UIDocumentInteractionController::endCurrentPresentation() {
    QPointer<UIDocumentInteractionController> self(this);
    dismissMenuAnimated(false);
    if (self) dismissPreviewAnimated(false);
    return !self.isNull();
}

void UIDocumentInteractionController::notify(Callback callback) {
    // The delegate may release this controller in its callback: nothing here
    // touches the controller after the call.
    if (UIDocumentInteractionControllerDelegate* d = delegate()) (d->*callback)(this);
}
