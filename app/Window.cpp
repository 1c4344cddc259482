// The window front end: the application's main loop with ZVDAppDelegate, and
// the screenshot mode that renders the window once the scan has finished.
#include "app/Window.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <syslog.h>

#include "app/ColorScheme.h"
#include "app/ZVDAppDelegate.h"
#include "export/JsonLoader.h"
#include "platform/uikit/PieChartView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "ui/Registration.h"
#include "ui/ScreenPath.h"
#include "ui/ScreenRings.h"
#include "ui/ZVDViewController.h"

namespace {

bool hasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool hasDisplay() {
    return hasEnv("DISPLAY") || hasEnv("WAYLAND_DISPLAY") || hasEnv("QT_QPA_PLATFORM");
}

// The picture shows the screen as it will stand: each chart still moving to
// its slices jumps to where its animation ends.
void endChartAnimations(QWidget* window) {
    for (PieChartView* chart : window->findChildren<PieChartView*>()) {
        if (!chart->isAnimating()) continue;
        double seconds = chart->animationSpeed();
        chart->setAnimationSpeed(0);
        chart->reloadData();
        chart->setAnimationSpeed(seconds);
    }
}

// Qt's own messages (a platform without some window feature, a missing
// runtime folder) go to the system log only; what stops the program still
// reaches stderr.
void qtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    QByteArray text = message.toLocal8Bit();
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        ::syslog(LOG_DEBUG, "Qt: %s", text.constData());
        break;
    case QtWarningMsg:
        ::syslog(LOG_NOTICE, "Qt: %s", text.constData());
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        ::syslog(LOG_ERR, "Qt: %s", text.constData());
        std::fprintf(stderr, "diskpie: %s\n", text.constData());
        break;
    }
}

// Opens the screens along a category path and puts the last one in edit
// mode, with the "Delete" button of its first deletable row revealed.
bool openInEditMode(ZVDViewController* screen, const std::string& categoryPath) {
    std::vector<std::string> names = splitCategoryPath(categoryPath);
    size_t found = 0;
    screen = openScreensAlongPath(screen->navigationController(), names, &found);
    if (!screen || found != names.size()) return false;
    UIBarButtonItem* edit = screen->navigationItem()->rightBarButtonItem();
    UITableView* table = screen->tableView();
    if (!edit || edit->title() != QStringLiteral("Edit") || !table) return false;
    edit->trigger();
    for (const NSIndexPath& ip : table->indexPathsForVisibleRows())
        if (screen->canEditRowAtIndexPath(table, ip)) {
            table->showDeleteConfirmationForRowAtIndexPath(ip);
            break;
        }
    return true;
}

void takeScreenshot(const std::string& file, const std::string& editPath, int& status) {
    auto* delegate = dynamic_cast<ZVDAppDelegate*>(UIApplication::sharedApplication().delegate());
    ZVDViewController* root = delegate ? delegate->rootNodeController() : nullptr;
    if (!root || !delegate->window()) {
        std::fprintf(stderr, "diskpie: no window to render\n");
        status = 1;
        QApplication::exit(status);
        return;
    }
    auto shoot = [delegate, root, file, editPath, &status] {
        if (!editPath.empty() && !openInEditMode(root, editPath)) {
            std::fprintf(stderr, "diskpie: no screen with rows to delete at %s\n", editPath.c_str());
            status = 1;
            QApplication::exit(status);
            return;
        }
        endChartAnimations(delegate->window());
        // Once the events already posted (layouts, the table's reload) have
        // run, the window is drawn into the picture.
        QTimer::singleShot(0, qApp, [delegate, file, &status] {
            endChartAnimations(delegate->window());
            QPixmap picture = delegate->window()->grab();
            if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
                std::fprintf(stderr, "diskpie: cannot write the screenshot to %s\n", file.c_str());
                status = 1;
            } else {
                status = 0;
            }
            QApplication::exit(status);
        });
    };
    if (root->doneScan())
        shoot();
    else
        QObject::connect(root, &ZVDViewController::scanFinished, qApp, shoot);
}

} // namespace

bool windowAvailable(const Options& options) {
    return hasDisplay() || !options.screenshot.empty();
}

int runWindow(const Options& options, const char* programName, const LoadedScan* saved,
              const LoadedScan* earlier) {
    if (!options.screenshot.empty() && !hasDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (options.idiom == "pad")
        UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    else if (options.idiom == "phone")
        UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);

    qInstallMessageHandler(qtMessage);
    // Qt gets the program's name and nothing the user typed.
    static std::string name = programName && *programName ? programName : "diskpie";
    static char* qtArgv[] = {name.data(), nullptr};
    static int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("diskpie"));
    QApplication::setOrganizationName(QStringLiteral("diskpie"));
    QApplication::setApplicationVersion(QStringLiteral(DISKPIE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("diskpie"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("diskpie")));
    ZVDViewController::setDiskUsage(options.diskUsage);
    if (saved)
        ZVDViewController::setSavedScan(saved->root, saved->header ? saved->header->capacity : 0,
                                        saved->header ? saved->header->scanned : 0);
    if (earlier) ZVDViewController::setEarlierScan(earlier->root);
    if (!options.palette.empty())
        applyColorScheme(options.palette == "dark" ? ColorScheme::Dark : ColorScheme::Light);
    // The chart asked for, else the one chosen last time (a screenshot is
    // the same wherever it is taken: the pie).
    if (!options.chart.empty() || !options.screenshot.empty())
        ScreenRings::setRingsChosen(options.chart == "rings");
    else
        ScreenRings::setRingsChosen(QSettings().value(QStringLiteral("view/chart")).toString() ==
                                    QStringLiteral("rings"));
    registerScreenClasses();
    registerAppDelegateClass();

    int screenshotStatus = 1;
    if (!options.screenshot.empty())
        QTimer::singleShot(0, &app, [&options, &screenshotStatus] {
            takeScreenshot(options.screenshot, options.screenshotEdit, screenshotStatus);
        });
    int status = UIApplicationMain(qtArgc, qtArgv, nullptr, "ZVDAppDelegate");
    return options.screenshot.empty() ? status : screenshotStatus;
}
