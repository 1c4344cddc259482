#include "ui/ZVDTableViewCell.h"

ZVDTableViewCell::ZVDTableViewCell(UITableViewCellStyle, const QString& reuseIdentifier, QWidget* parent)
    : UITableViewCell(UITableViewCellStyleSubtitle, reuseIdentifier, parent), circleSize_(12),
      circleStroke_(1) {
    detailTextLabel()->setTextColor(UIColor::grayColor());
    setShouldIndentWhileEditing(false);
    nodeColorImageView_ = new UIImageView(QRectF(0, 0, circleSize_, circleSize_));
    nodeColorImageView_->setObjectName(QStringLiteral("nodeColorImageView"));
    setAccessoryView(nodeColorImageView_);
}

void ZVDTableViewCell::setNodeColorImageView(UIImageView* view) {
    nodeColorImageView_ = view;
    setAccessoryView(view);
}

void ZVDTableViewCell::setNodeColor(const UIColor& color) {
    nodeColor_ = color;
    UIGraphicsBeginImageContextWithOptions(QSizeF(circleSize_, circleSize_), false, 0);
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGContextSaveGState(context);
    CGContextSetFillColorWithColor(context, color);
    double hue = 0, saturation = 0, brightness = 0;
    color.getHue(&hue, &saturation, &brightness, nullptr);
    CGContextSetStrokeColorWithColor(context, UIColor::colorWithHue(hue, saturation, brightness * 0.8, 1));
    CGContextSetLineWidth(context, 1.0);
    QRectF circle(circleStroke_, circleStroke_, circleSize_ - 2 * circleStroke_,
                  circleSize_ - 2 * circleStroke_);
    CGContextFillEllipseInRect(context, circle);
    // The rim inside the circle's edge, on whole pixels at any scale: a rim
    // centred on the edge is half transparent at scale 1, and a light badge
    // (the grey of rows 9 on) all but vanishes on a white row.
    CGContextStrokeEllipseInRect(context, circle.adjusted(0.5, 0.5, -0.5, -0.5));
    CGContextRestoreGState(context);
    if (nodeColorImageView_) nodeColorImageView_->setImage(UIGraphicsGetImageFromCurrentImageContext());
    UIGraphicsEndImageContext();
}
