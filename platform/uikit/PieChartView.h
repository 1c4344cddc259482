// The pie chart view: slices read from a data source within each reload and
// animated from their old to their new angles; slices pulled out by select and
// put back by deselect; taps on a slice offered to the delegate, which may
// veto the selection; labels inside the slices only when asked for. The view
// reloads itself whenever its frame changes.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <set>
#include <vector>

#include "platform/uikit/UIColor.h"

class PieChartView;

class PieChartDataSource {
public:
    virtual ~PieChartDataSource() = default;
    virtual size_t numberOfSlicesInPieChart(PieChartView* pieChart) = 0;
    virtual double valueForSliceAtIndex(PieChartView* pieChart, size_t index) = 0;
    virtual UIColor colorForSliceAtIndex(PieChartView* pieChart, size_t index) = 0;
    virtual QString textForSliceAtIndex(PieChartView* pieChart, size_t index) = 0;
};

class PieChartDelegate {
public:
    virtual ~PieChartDelegate() = default;
    // Asked when the user lifts a finger on a slice; false vetoes the selection.
    virtual bool willSelectSliceAtIndex(PieChartView*, size_t) { return true; }
    virtual void didSelectSliceAtIndex(PieChartView*, size_t) {}
    virtual void didDeselectSliceAtIndex(PieChartView*, size_t) {}
    // The slice's tooltip; empty: none.
    virtual QString toolTipForSliceAtIndex(PieChartView*, size_t) { return {}; }
};

class PieChartView : public QWidget {
    Q_OBJECT
public:
    explicit PieChartView(QWidget* parent = nullptr);

    void setDataSource(PieChartDataSource* d) { dataSource_ = d; }
    void setDelegate(PieChartDelegate* d) { delegate_ = d; }
    PieChartDataSource* dataSource() const { return dataSource_; }
    PieChartDelegate* delegate() const { return delegate_; }
    bool showLabel() const { return showLabel_; }
    void setShowLabel(bool on);
    bool showPercentage() const { return showPercentage_; }
    void setShowPercentage(bool on);
    // Seconds from old to new angles.
    double animationSpeed() const { return animationSpeed_; }
    void setAnimationSpeed(double seconds) { animationSpeed_ = seconds; }
    // Geometry: centre and radius follow the frame unless set.
    QPointF pieCenter() const;
    double pieRadius() const;
    double selectedSliceOffsetRadius() const { return selectedOffset_; }
    double startPieAngle() const { return startAngle_; }
    QFont labelFont() const { return labelFont_; }

    // Reads the slices now (count, values, colours, texts) and animates to them.
    void reloadData();
    void setSliceSelectedAtIndex(size_t index);
    void setSliceDeselectedAtIndex(size_t index);
    bool isSliceSelected(size_t index) const { return selected_.count(index) != 0; }
    // The slice the user's taps selected, if any.
    long recordedSelection() const { return recorded_; }

    // What the view shows (tests): per slice value, colour, text, and the
    // current start and end angles in turns (0..1).
    struct Slice {
        double value = 0;
        UIColor color;
        QString text;
        double startAngle = 0, endAngle = 0; // as drawn now
        double fromStart = 0, fromEnd = 0;   // at the start of the animation
        double toStart = 0, toEnd = 0;       // at its end
    };
    const std::vector<Slice>& slices() const { return slices_; }
    bool isAnimating() const { return animating_; }
    // Labels drawn at the last paint.
    const std::vector<std::pair<size_t, QString>>& drawnLabels() const { return drawnLabels_; }
    // The slice under a point of the view, or -1.
    long sliceAtPoint(QPointF p) const;
    // A point well inside a slice as it will stand after the animation (tests).
    QPointF pointInSlice(size_t index) const;
    // A small rectangle inside the slice as it will stand after the animation,
    // to present a menu from; empty when the slice has no area.
    QRect anchorRectForSliceAtIndex(size_t index) const;
    size_t reloadCount() const { return reloads_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    void step();
    PieChartDataSource* dataSource_ = nullptr;
    PieChartDelegate* delegate_ = nullptr;
    bool showLabel_ = true;
    bool showPercentage_ = true;
    double animationSpeed_ = 0.5;
    double selectedOffset_ = 14;
    double startAngle_ = 0.75; // the top of the circle, in turns measured clockwise from 3 o'clock
    QFont labelFont_;
    std::vector<Slice> slices_;
    std::set<size_t> selected_;
    long recorded_ = -1;
    long pressed_ = -1;
    bool animating_ = false;
    QTimer frameTimer_;
    QElapsedTimer clock_;
    std::vector<std::pair<size_t, QString>> drawnLabels_;
    size_t reloads_ = 0;
};
