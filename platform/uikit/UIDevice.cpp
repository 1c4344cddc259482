#include "platform/uikit/UIDevice.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <algorithm>

UIDevice& UIDevice::currentDevice() {
    static UIDevice device;
    return device;
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const {
    if (idiom_ != UIUserInterfaceIdiomUnspecified) return idiom_;
    QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                          ? QGuiApplication::primaryScreen()
                          : nullptr;
    if (screen && screen->size().width() >= 1024) return UIUserInterfaceIdiomPad;
    return UIUserInterfaceIdiomPhone;
}

int UIDevice::systemMajorVersion() const {
    return systemVersion().split(QLatin1Char('.')).value(0).toInt();
}

UIScreen& UIScreen::mainScreen() {
    static UIScreen screen;
    return screen;
}

QRectF UIScreen::bounds() const {
    bool pad = UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPad;
    QSizeF size = pad ? QSizeF(1024, 768) : QSizeF(390, 844);
    QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                          ? QGuiApplication::primaryScreen()
                          : nullptr;
    // An offscreen platform has no real screen to fit.
    if (screen && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        QSizeF avail = screen->availableGeometry().size();
        // Room for the window frame.
        avail -= QSizeF(16, 48);
        if (avail.width() > 0 && avail.height() > 0 &&
            (size.width() > avail.width() || size.height() > avail.height())) {
            double f = std::min(avail.width() / size.width(), avail.height() / size.height());
            size = QSizeF(std::max(320.0, size.width() * f), std::max(320.0, size.height() * f));
        }
    }
    return QRectF(QPointF(0, 0), size);
}

double UIScreen::scale() const {
    if (scale_ > 0) return scale_;
    QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                          ? QGuiApplication::primaryScreen()
                          : nullptr;
    return screen ? screen->devicePixelRatio() : 1.0;
}
