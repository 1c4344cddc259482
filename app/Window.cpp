// The window front end: the application's main loop with ZVDAppDelegate, and
// the screenshot mode that renders the window once the scan has finished.
#include "app/Window.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ZVDAppDelegate.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "ui/Registration.h"
#include "ui/ZVDViewController.h"

namespace {

bool hasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool hasDisplay() { return hasEnv("DISPLAY") || hasEnv("WAYLAND_DISPLAY") || hasEnv("QT_QPA_PLATFORM"); }

// Time for the chart's last animation (0.5 s) to settle before the picture.
constexpr int kSettleMs = 800;

void takeScreenshot(const std::string& file, int& status) {
    auto* delegate = dynamic_cast<ZVDAppDelegate*>(UIApplication::sharedApplication().delegate());
    ZVDViewController* root = delegate ? delegate->rootNodeController() : nullptr;
    if (!root || !delegate->window()) {
        std::fprintf(stderr, "diskpie: no window to render\n");
        status = 1;
        QApplication::exit(status);
        return;
    }
    auto shoot = [delegate, file, &status] {
        QTimer::singleShot(kSettleMs, qApp, [delegate, file, &status] {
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
    if (root->doneScan()) shoot();
    else QObject::connect(root, &ZVDViewController::scanFinished, qApp, shoot);
}

} // namespace

bool windowAvailable(const Options& options) { return hasDisplay() || !options.screenshot.empty(); }

int runWindow(const Options& options, const char* programName) {
    if (!options.screenshot.empty() && !hasDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (options.idiom == "pad") UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    else if (options.idiom == "phone") UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);

    // Qt gets the program's name and nothing the user typed.
    static std::string name = programName && *programName ? programName : "diskpie";
    static char* qtArgv[] = {name.data(), nullptr};
    static int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("diskpie"));
    QApplication::setDesktopFileName(QStringLiteral("diskpie"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("diskpie")));
    registerScreenClasses();
    registerAppDelegateClass();

    int screenshotStatus = 1;
    if (!options.screenshot.empty())
        QTimer::singleShot(0, &app, [&options, &screenshotStatus] { takeScreenshot(options.screenshot, screenshotStatus); });
    int status = UIApplicationMain(qtArgc, qtArgv, nullptr, "ZVDAppDelegate");
    return options.screenshot.empty() ? status : screenshotStatus;
}
