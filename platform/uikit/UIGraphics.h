// Bitmap image contexts at the screen's scale and the few drawing calls the
// screens make (device RGB, ellipse fill and stroke, radial gradients), on
// QImage and QPainter.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <vector>

#include "platform/uikit/UIColor.h"

// An image in points: a bitmap and its scale (device pixels per point).
class UIImage {
public:
    UIImage() = default;
    explicit UIImage(QImage image) : image_(std::move(image)) {}
    const QImage& image() const { return image_; }
    QSizeF size() const { return image_.deviceIndependentSize(); }
    double scale() const { return image_.devicePixelRatio(); }
    bool isNull() const { return image_.isNull(); }

private:
    QImage image_;
};

using CGContextRef = QPainter*;

// Scale 0 means the main screen's scale.
void UIGraphicsBeginImageContextWithOptions(QSizeF size, bool opaque, double scale);
// Makes a painter the current context while a view draws itself.
void UIGraphicsPushContext(QPainter* painter);
void UIGraphicsPopContext();
// The innermost context's painter, or null.
CGContextRef UIGraphicsGetCurrentContext();
UIImage UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();

void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);
void CGContextSetFillColorWithColor(CGContextRef c, const UIColor& color);
void CGContextSetStrokeColorWithColor(CGContextRef c, const UIColor& color);
void CGContextSetLineWidth(CGContextRef c, double width);
void CGContextFillEllipseInRect(CGContextRef c, QRectF rect);
void CGContextStrokeEllipseInRect(CGContextRef c, QRectF rect);

// A device-RGB gradient of colours at locations.
struct CGGradient {
    std::vector<UIColor> colors;
    std::vector<double> locations;
};
CGGradient CGGradientCreateWithColors(const std::vector<UIColor>& colors,
                                      const std::vector<double>& locations);
enum CGGradientDrawingOptions : unsigned {
    kCGGradientDrawsNoOptions = 0,
    kCGGradientDrawsBeforeStartLocation = 1,
    kCGGradientDrawsAfterEndLocation = 2
};
// The radial gradient between two circles with a common centre (the only use
// here); outside the end circle nothing is drawn without the extension option.
void CGContextDrawRadialGradient(CGContextRef c, const CGGradient& gradient, QPointF startCenter,
                                 double startRadius, QPointF endCenter, double endRadius, unsigned options);
