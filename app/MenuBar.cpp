#include "app/MenuBar.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/ColorScheme.h"
#include "app/ZVDAppDelegate.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIView.h"
#include "ui/FindPanel.h"
#include "ui/ScanStatusBar.h"
#include "ui/ScreenPath.h"
#include "ui/ScreenRings.h"
#include "ui/ZVDViewController.h"

namespace {

// The keys and what they do, as the Help menu lists them.
const char* const kShortcuts[][2] = {
    {"F5, Ctrl+R", "Scan again"},
    {"Esc", "Stop the scan (it keeps what it found); in edit mode, take a row's Delete back"},
    {"Ctrl+D", "File sizes or disk usage (scans again)"},
    {"Ctrl+F", "Find by name or pattern"},
    {"Ctrl+O", "Open a folder as the device"},
    {"Ctrl+E", "Edit mode on a screen whose rows can be deleted"},
    {"Delete", "In edit mode: reveal the row's Delete button; Return deletes"},
    {"Shift+Del", "Delete this app or package (the red Delete button)"},
    {"Return", "Open the row"},
    {"Arrows, Home, End, Page Up/Down", "Move between rows"},
    {"Letters", "Jump to the row whose name starts with them"},
    {"Backspace, Alt+Left, mouse back button", "Back"},
    {"Ctrl+W", "Close the window"},
    {"Ctrl+Q", "Quit"},
};

} // namespace

MenuBar::MenuBar(ZVDAppDelegate* delegate) : delegate_(delegate) {
    setObjectName(QStringLiteral("menuBar"));
    setNativeMenuBar(false);
    UIWindow* window = delegate_->window();
    windowObject_ = window;
    // The menus answer while a delete holds input off; their items decide.
    setTakesInputWhileIgnoring(this);

    QMenu* file = addMenu(QStringLiteral("&File"));
    QAction* open =
        add(file, QStringLiteral("&Open Folder\u2026"), "openFolderAction", &MenuBar::askForFolder);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    open->setShortcutContext(Qt::WindowShortcut);
    window->addAction(open);
    add(file, QStringLiteral("&Export JSON\u2026"), "exportJsonAction", nullptr);
    connect(action("exportJsonAction"), &QAction::triggered, this,
            [this] { askForExport(ExportFormat::Json); });
    add(file, QStringLiteral("Save &Report\u2026"), "saveReportAction", nullptr);
    connect(action("saveReportAction"), &QAction::triggered, this,
            [this] { askForExport(ExportFormat::Report); });
    add(file, QStringLiteral("Save &Screenshot\u2026"), "saveScreenshotAction", &MenuBar::askForScreenshot);
    file->addSeparator();
    // Close and Quit are the window's own keys (Ctrl+W, Ctrl+Q).
    if (QAction* close = action("closeWindowAction")) {
        close->setText(QStringLiteral("&Close"));
        file->addAction(close);
    }
    QAction* quitAction = add(file, QStringLiteral("&Quit"), "quitAction", &MenuBar::quit);
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setShortcutContext(Qt::WindowShortcut);
    setTakesInputWhileIgnoring(quitAction);
    window->addAction(quitAction);

    QMenu* view = addMenu(QStringLiteral("&View"));
    if (QAction* rescan = action("rescanAction")) {
        rescan->setText(QStringLiteral("&Rescan"));
        view->addAction(rescan);
    }
    // Escape stops the scan through the scanning screen's own key; the item
    // shows it.
    QAction* stopAction = add(view, QStringLiteral("&Stop\tEsc"), "stopAction", &MenuBar::stop);
    setTakesInputWhileIgnoring(stopAction);
    QMenu* sizes = view->addMenu(QStringLiteral("S&izes"));
    QAction* fileSizes = add(sizes, QStringLiteral("&File Sizes"), "fileSizesAction", nullptr);
    fileSizes->setCheckable(true);
    connect(fileSizes, &QAction::triggered, this, [this] {
        if (ZVDViewController::diskUsage()) delegate_->setDiskUsage(false);
        updateActions();
    });
    if (QAction* usage = action("diskUsageAction")) {
        usage->setText(QStringLiteral("&Disk Usage"));
        sizes->addAction(usage);
        connect(usage, &QAction::triggered, this, &MenuBar::updateActions);
    }
    QMenu* chart = view->addMenu(QStringLiteral("&Chart"));
    auto* chartGroup = new QActionGroup(this);
    QAction* pie = add(chart, QStringLiteral("&Pie"), "pieAction", nullptr);
    QAction* rings = add(chart, QStringLiteral("&Rings"), "ringsAction", nullptr);
    for (QAction* a : {pie, rings}) {
        a->setCheckable(true);
        chartGroup->addAction(a);
    }
    connect(pie, &QAction::triggered, this, [this] { chooseChart(false); });
    connect(rings, &QAction::triggered, this, [this] { chooseChart(true); });
    QMenu* palette = view->addMenu(QStringLiteral("P&alette"));
    auto* paletteGroup = new QActionGroup(this);
    const std::pair<const char*, ColorScheme> schemes[] = {
        {"systemPaletteAction", ColorScheme::System},
        {"lightPaletteAction", ColorScheme::Light},
        {"darkPaletteAction", ColorScheme::Dark},
    };
    for (auto [name, scheme] : schemes) {
        QString title = scheme == ColorScheme::System  ? QStringLiteral("&Desktop's")
                        : scheme == ColorScheme::Light ? QStringLiteral("&Light")
                                                       : QStringLiteral("D&ark");
        QAction* a = add(palette, title, name, nullptr);
        a->setCheckable(true);
        paletteGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, scheme = scheme] {
            applyColorScheme(scheme);
            updateActions();
        });
    }
    view->addSeparator();
    QAction* findAction = add(view, QStringLiteral("&Find\u2026"), "findAction", &MenuBar::find);
    findAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    findAction->setShortcutContext(Qt::WindowShortcut);
    window->addAction(findAction);

    QMenu* edit = addMenu(QStringLiteral("&Edit"));
    // Ctrl+E presses "Edit"/"Done". Shift+Delete, the screens' own key (the
    // table takes Delete keys first), presses the red "Delete", else asks
    // about the keyboard's row; the item shows it.
    QAction* editMode = add(edit, QStringLiteral("&Edit Mode"), "editModeAction", &MenuBar::toggleEditMode);
    editMode->setCheckable(true);
    editMode->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    editMode->setShortcutContext(Qt::WindowShortcut);
    window->addAction(editMode);
    add(edit, QStringLiteral("&Delete\u2026\tShift+Del"), "deleteAction", &MenuBar::deleteSelection);

    QMenu* help = addMenu(QStringLiteral("&Help"));
    add(help, QStringLiteral("&Keyboard Shortcuts"), "shortcutsAction", &MenuBar::showShortcuts);
    add(help, QStringLiteral("&About diskpie"), "aboutAction", &MenuBar::showAbout);

    for (QMenu* menu : {file, view, sizes, chart, palette, edit, help})
        connect(menu, &QMenu::aboutToShow, this, &MenuBar::updateActions);
    connect(&UIApplication::sharedApplication(), &UIApplication::ignoringInteractionEventsChanged, this,
            [this](bool ignoring) {
                if (find_ && ignoring) find_->cancelSearch();
                updateActions();
                if (!ignoring && quitPending_) quit();
            });

    window->setMenuBar(this);
    status_ = new ScanStatusBar();
    window->setStatusBar(status_);
    find_ = new FindPanel(window);
    find_->setArea(window->contentRect());
    connect(find_, &FindPanel::matchChosen, this, &MenuBar::openMatch);
    // Keys and clicks change the row the Edit items act on; the window's
    // size, the find panel's place.
    qApp->installEventFilter(this);
    rootChanged(delegate_->rootNodeController());
}

QAction* MenuBar::add(QMenu* menu, const QString& text, const char* objectName, void (MenuBar::*slot)()) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(objectName));
    if (slot) connect(a, &QAction::triggered, this, slot);
    return a;
}

QAction* MenuBar::action(const char* objectName) const {
    // The menus' own items, then the window's keys.
    QString name = QString::fromLatin1(objectName);
    if (auto* a = findChild<QAction*>(name)) return a;
    UIWindow* window = delegate_->window();
    return window ? window->findChild<QAction*>(name, Qt::FindDirectChildrenOnly) : nullptr;
}

UINavigationController* MenuBar::navigation() const {
    UIWindow* window = delegate_->window();
    return window ? qobject_cast<UINavigationController*>(window->rootViewController()) : nullptr;
}

ZVDViewController* MenuBar::topScreen() const {
    UINavigationController* nav = navigation();
    return nav ? qobject_cast<ZVDViewController*>(nav->topViewController()) : nullptr;
}

void MenuBar::rootChanged(ZVDViewController* root) {
    if (status_) status_->setScreen(root);
    if (find_) {
        find_->dismiss();
        find_->setRoot(Ref<ZVDNode>());
    }
    if (root) {
        connect(root, &ZVDViewController::scanFinished, this, [this, root] {
            if (find_ && delegate_->rootNodeController() == root) find_->setRoot(root->root());
            updateActions();
        });
        if (root->doneScan() && find_) find_->setRoot(root->root());
    }
    if (UINavigationController* nav = navigation())
        connect(nav, &UINavigationController::topViewControllerChanged, this, &MenuBar::updateActions,
                Qt::UniqueConnection);
    updateActions();
}

void MenuBar::updateActions() {
    const bool ignoring = UIApplication::sharedApplication().isIgnoringInteractionEvents();
    ZVDViewController* root = delegate_->rootNodeController();
    const bool done = root && root->doneScan();
    const bool scanning =
        root && !root->doneScan() && root->scanSession() && !root->scanSession()->cancelled();
    ZVDViewController* top = topScreen();
    auto set = [this, ignoring](const char* name, bool enabled) {
        if (QAction* a = action(name)) a->setEnabled(enabled && !ignoring);
    };
    set("openFolderAction", true);
    set("exportJsonAction", done);
    set("saveReportAction", done);
    set("saveScreenshotAction", true);
    set("closeWindowAction", true);
    set("rescanAction", true);
    set("fileSizesAction", true);
    set("diskUsageAction", true);
    set("pieAction", true);
    set("ringsAction", true);
    set("systemPaletteAction", true);
    set("lightPaletteAction", true);
    set("darkPaletteAction", true);
    set("findAction", done);
    UIBarButtonItem* right = top ? top->navigationItem()->rightBarButtonItem() : nullptr;
    const bool canEdit = top && top->editButton() && top->editButton() == right;
    set("editModeAction", canEdit);
    long row = top && top->tableView() ? top->tableView()->keyboardRow() : -1;
    const bool ownDelete = top && top->deleteButton() && top->deleteButton() == right;
    set("deleteAction", ownDelete || (top && top->canDeleteRow(row)));
    set("shortcutsAction", true);
    set("aboutAction", true);
    // Stop and Quit answer even while input is held off.
    if (QAction* a = action("stopAction")) a->setEnabled(scanning);
    if (QAction* a = action("quitAction")) a->setEnabled(true);

    if (QAction* a = action("editModeAction")) a->setChecked(canEdit && top->tableView()->isEditing());
    if (QAction* a = action("fileSizesAction")) a->setChecked(!ZVDViewController::diskUsage());
    if (QAction* a = action("diskUsageAction")) a->setChecked(ZVDViewController::diskUsage());
    if (QAction* a = action(ScreenRings::ringsChosen() ? "ringsAction" : "pieAction")) a->setChecked(true);
    const char* scheme = currentColorScheme() == ColorScheme::Dark    ? "darkPaletteAction"
                         : currentColorScheme() == ColorScheme::Light ? "lightPaletteAction"
                                                                      : "systemPaletteAction";
    if (QAction* a = action(scheme)) a->setChecked(true);
}

bool MenuBar::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application passes: the window is compared by
    // address alone until one of its own comes (it may be going).
    if (event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonRelease) {
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == windowObject_)
            updateActions();
    } else if (watched == windowObject_ && event->type() == QEvent::Resize && find_) {
        find_->setArea(static_cast<UIWindow*>(watched)->contentRect());
    }
    return false;
}

void MenuBar::failed(const QString& title, const QString& message) {
    foundation::NSLog("%@: %@", title.toStdString(), message.toStdString());
    auto* alert = new UIAlertView(title, message, nullptr, QStringLiteral("Close"));
    alert->show();
}

// File.

void MenuBar::askForFolder() {
    auto* dialog = new QFileDialog(delegate_->window(), QStringLiteral("Open Folder"));
    dialog->setObjectName(QStringLiteral("openFolderDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) { openFolder(folder); });
    dialog->open();
}

bool MenuBar::openFolder(const QString& folder) {
    // The folder becomes the device root, as --root makes it.
    if (!foundation::setDeviceRoot(QDir(folder).absolutePath().toStdString())) {
        failed(QStringLiteral("Cannot open the folder"), folder);
        return false;
    }
    return delegate_->rescan(false);
}

void MenuBar::askForExport(ExportFormat format) {
    bool json = format == ExportFormat::Json;
    auto* dialog = new QFileDialog(delegate_->window(),
                                   json ? QStringLiteral("Export JSON") : QStringLiteral("Save Report"));
    dialog->setObjectName(json ? QStringLiteral("exportJsonDialog") : QStringLiteral("saveReportDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QString::fromLatin1(exportFileSuffix(format)));
    dialog->selectFile(QStringLiteral("diskpie.") + QString::fromLatin1(exportFileSuffix(format)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, format](const QString& f) { exportTo(format, f); });
    dialog->open();
}

bool MenuBar::exportTo(ExportFormat format, const QString& file) {
    ZVDViewController* root = delegate_->rootNodeController();
    Ref<ZVDNode> tree = root && root->doneScan() ? root->root() : Ref<ZVDNode>();
    if (!tree) return false;
    QString title =
        format == ExportFormat::Json ? QStringLiteral("Export failed") : QStringLiteral("Save failed");
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "we");
    if (!out) {
        failed(title, QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    writeExport(out, format, ExportedScan{*tree, root->diskSize(), 1});
    bool ok = !std::ferror(out);
    int err = errno;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) failed(title, QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(std::strerror(err))));
    return ok;
}

void MenuBar::askForScreenshot() {
    auto* dialog = new QFileDialog(delegate_->window(), QStringLiteral("Save Screenshot"));
    dialog->setObjectName(QStringLiteral("saveScreenshotDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->setNameFilter(QStringLiteral("PNG images (*.png)"));
    dialog->selectFile(QStringLiteral("diskpie.png"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& f) { saveScreenshot(f); });
    dialog->open();
}

bool MenuBar::saveScreenshot(const QString& file) {
    UIWindow* window = delegate_->window();
    if (!window) return false;
    if (!window->grab().save(file, "PNG")) {
        failed(QStringLiteral("Save failed"), file);
        return false;
    }
    return true;
}

void MenuBar::quit() {
    UIWindow* window = delegate_->window();
    // A delete under way holds the window open; it closes once that ends.
    quitPending_ = UIApplication::sharedApplication().isIgnoringInteractionEvents();
    if (!quitPending_ && window) window->close();
}

// View.

void MenuBar::stop() {
    if (ZVDViewController* root = delegate_->rootNodeController()) root->stopScan();
    updateActions();
}

void MenuBar::chooseChart(bool rings) {
    ScreenRings::setRingsChosen(rings);
    QSettings().setValue(QStringLiteral("view/chart"),
                         rings ? QStringLiteral("rings") : QStringLiteral("pie"));
    if (UINavigationController* nav = navigation())
        for (UIViewController* vc : nav->viewControllers())
            if (auto* screen = qobject_cast<ZVDViewController*>(vc); screen && screen->rings())
                screen->rings()->reload();
    updateActions();
}

void MenuBar::find() {
    ZVDViewController* root = delegate_->rootNodeController();
    if (!find_ || !root || !root->doneScan()) return;
    find_->setArea(delegate_->window()->contentRect());
    find_->open();
}

void MenuBar::openMatch(const NodePath& path) {
    if (path.size() < 2) return;
    NodePath parent(path.begin(), path.end() - 1);
    std::vector<std::string> names = namesBelowRoot(parent);
    size_t found = 0;
    ZVDViewController* screen = openScreensAlongPath(navigation(), names, &found);
    if (screen && found == names.size()) selectRowOfNode(screen, path.back().get());
}

// Edit.

void MenuBar::toggleEditMode() {
    ZVDViewController* top = topScreen();
    if (top && top->editButton() && top->editButton() == top->navigationItem()->rightBarButtonItem())
        top->editButton()->trigger();
    updateActions();
}

void MenuBar::deleteSelection() {
    ZVDViewController* top = topScreen();
    if (!top) return;
    UIBarButtonItem* right = top->navigationItem()->rightBarButtonItem();
    if (top->deleteButton() && top->deleteButton() == right) {
        top->deleteButton()->trigger();
        return;
    }
    if (top->tableView()) top->confirmDeleteOfRow(top->tableView()->keyboardRow());
}

// Help.

void MenuBar::showShortcuts() {
    QString rows;
    for (const auto& s : kShortcuts)
        rows += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                    .arg(QString::fromUtf8(s[0]).toHtmlEscaped(), QString::fromUtf8(s[1]).toHtmlEscaped());
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Keyboard Shortcuts"),
                                QStringLiteral("<table cellspacing=6>%1</table>").arg(rows),
                                QMessageBox::Close, delegate_->window());
    box->setObjectName(QStringLiteral("shortcutsBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MenuBar::showAbout() {
    auto* box = new QMessageBox(
        QMessageBox::NoIcon, QStringLiteral("About diskpie"),
        QStringLiteral("<b>diskpie %1</b><p>What fills a device, in the device's own terms: apps and their "
                       "data, photos, packages, media, attachments, the system and the rest.</p>")
            .arg(QApplication::applicationVersion().toHtmlEscaped()),
        QMessageBox::Close, delegate_->window());
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
