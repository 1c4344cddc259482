// The device and its screen: user-interface idiom, system version and scale.
// On a desktop the idiom follows the screen (pad when it is at least 1024
// pixels wide) unless the program or a test chooses one; the system version is
// "10.0" unless a test sets another.
#pragma once

#include <QRectF>
#include <QString>

#include "platform/services/SystemVersion.h"

enum UIUserInterfaceIdiom : long {
    UIUserInterfaceIdiomUnspecified = -1,
    UIUserInterfaceIdiomPhone = 0,
    UIUserInterfaceIdiomPad = 1
};

class UIDevice {
public:
    static UIDevice& currentDevice();
    UIUserInterfaceIdiom userInterfaceIdiom() const;
    // Chooses the idiom; Unspecified returns to following the screen.
    void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) { idiom_ = idiom; }
    // Shared with the non-Qt platform layer (services::systemVersion).
    QString systemVersion() const { return QString::fromStdString(services::systemVersion()); }
    void setSystemVersion(const QString& version) { services::setSystemVersion(version.toStdString()); }
    // The integer value of the version's first component.
    int systemMajorVersion() const;

private:
    UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiomUnspecified;
};

class UIScreen {
public:
    static UIScreen& mainScreen();
    // The device's screen in points: 1024 x 768 (pad, landscape) or 390 x 844
    // (phone, portrait), shrunk to fit the desktop's screen when that is smaller.
    QRectF bounds() const;
    // Device pixels per point: the desktop screen's ratio unless a test sets one.
    double scale() const;
    void setScale(double scale) { scale_ = scale; }

private:
    double scale_ = 0;
};
