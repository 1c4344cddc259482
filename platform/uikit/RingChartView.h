// The rings chart view: a disc in the centre for the node shown and rings of
// segments around it, one ring per level below it. Segments are given whole
// (ring, angles, colour) and kept, so painting reads no data source; a tap on
// a segment and its tooltip go to the delegate.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "platform/uikit/UIColor.h"

class RingChartView;

class RingChartDelegate {
public:
    virtual ~RingChartDelegate() = default;
    virtual void didSelectSegmentAtIndex(RingChartView*, size_t) {}
    // The segment's tooltip; empty: none.
    virtual QString toolTipForSegmentAtIndex(RingChartView*, size_t) { return {}; }
};

class RingChartView : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        int ring = 1;     // 1: the innermost ring
        double start = 0; // in turns, clockwise from the top
        double end = 0;
        UIColor color;
    };

    explicit RingChartView(QWidget* parent = nullptr);
    void setDelegate(RingChartDelegate* d) { delegate_ = d; }
    // The segments and the number of rings the radius is shared among; the
    // centre's two lines of text.
    void setSegments(std::vector<Segment> segments, int rings);
    void setCentreText(const QString& title, const QString& detail);
    const std::vector<Segment>& segments() const { return segments_; }
    int rings() const { return rings_; }

    // Geometry: the centre disc's radius and each ring's width follow the frame.
    QPointF centre() const;
    double centreRadius() const;
    double ringWidth() const;
    // The segment under a point of the view, or -1.
    long segmentAtPoint(QPointF p) const;
    // A point inside the segment (tests).
    QPointF pointInSegment(size_t index) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    double outerRadius() const;
    RingChartDelegate* delegate_ = nullptr;
    std::vector<Segment> segments_;
    int rings_ = 3;
    QString title_, detail_;
    long pressed_ = -1;
};
