// A background that paints a dark radial gradient over its whole area:
// blue-grey at the centre, black at the corners.
#pragma once

#include <QRectF>
#include <QWidget>

class ZVDGradientView : public QWidget {
    Q_OBJECT
public:
    explicit ZVDGradientView(QWidget* parent = nullptr) : QWidget(parent) {}
    // Passes the frame on and repaints for the new size.
    void setFrame(QRectF frame);
    void drawRect(QRectF rect);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
};
