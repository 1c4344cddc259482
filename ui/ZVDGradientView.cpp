#include "ui/ZVDGradientView.h"

#include <QPaintEvent>
#include <cmath>

#include "platform/uikit/UIGraphics.h"

void ZVDGradientView::setFrame(QRectF frame) {
    setGeometry(frame.toRect());
    update();
}

void ZVDGradientView::resizeEvent(QResizeEvent*) {
    // Every change of size goes through here, as setFrame: does on the device.
    update();
}

void ZVDGradientView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    UIGraphicsPushContext(&painter);
    drawRect(QRectF(rect()));
    UIGraphicsPopContext();
}

void ZVDGradientView::drawRect(QRectF rect) {
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGGradient gradient = CGGradientCreateWithColors(
        {UIColor::colorWithRed(80 / 255.0, 88 / 255.0, 104 / 255.0, 1), UIColor::blackColor()}, {0.0, 0.5});
    QPointF centre = rect.center();
    double radius = std::sqrt(rect.width() * rect.width() + rect.height() * rect.height());
    CGContextDrawRadialGradient(context, gradient, centre, 0, centre, radius, kCGGradientDrawsNoOptions);
}
