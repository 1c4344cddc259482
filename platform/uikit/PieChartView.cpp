#include "platform/uikit/PieChartView.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/uikit/UIView.h"

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr int kFrameMs = 16;
} // namespace

PieChartView::PieChartView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    labelFont_ = UIFont::boldSystemFontOfSize(13);
    frameTimer_.setInterval(kFrameMs);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &PieChartView::step);
}

void PieChartView::setShowLabel(bool on) {
    showLabel_ = on;
    update();
}

void PieChartView::setShowPercentage(bool on) {
    showPercentage_ = on;
    update();
}

QPointF PieChartView::pieCenter() const {
    return QPointF(width() / 2.0, height() / 2.0);
}

double PieChartView::pieRadius() const {
    return std::max(0.0, std::min(width(), height()) / 2.0 - selectedOffset_ - 6);
}

void PieChartView::reloadData() {
    ++reloads_;
    if (!dataSource_) return;
    size_t n = dataSource_->numberOfSlicesInPieChart(this);
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = std::max(0.0, dataSource_->valueForSliceAtIndex(this, i));
    std::vector<Slice> next(n);
    for (size_t i = 0; i < n; ++i) {
        next[i].value = values[i];
        next[i].color = dataSource_->colorForSliceAtIndex(this, i);
        next[i].text = dataSource_->textForSliceAtIndex(this, i);
    }
    double total = 0;
    for (double v : values)
        total += v;
    double at = 0;
    double oldEnd = slices_.empty() ? 0 : slices_.back().endAngle;
    for (size_t i = 0; i < n; ++i) {
        Slice& s = next[i];
        s.toStart = at;
        at += total > 0 ? values[i] / total : 0;
        s.toEnd = total > 0 ? at : 0;
        if (total <= 0) s.toStart = 0;
        if (i < slices_.size()) {
            s.fromStart = slices_[i].startAngle;
            s.fromEnd = slices_[i].endAngle;
        } else {
            s.fromStart = s.fromEnd = oldEnd;
        }
        s.startAngle = s.fromStart;
        s.endAngle = s.fromEnd;
    }
    slices_ = std::move(next);
    for (auto it = selected_.begin(); it != selected_.end();) {
        if (*it >= n)
            it = selected_.erase(it);
        else
            ++it;
    }
    if (recorded_ >= long(n)) recorded_ = -1;
    if (animationSpeed_ > 0 && isVisible()) {
        animating_ = true;
        clock_.start();
        frameTimer_.start();
        step();
    } else {
        for (Slice& s : slices_) {
            s.startAngle = s.toStart;
            s.endAngle = s.toEnd;
        }
        animating_ = false;
        frameTimer_.stop();
        update();
    }
}

void PieChartView::step() {
    double t = animationSpeed_ > 0 ? std::min(1.0, clock_.elapsed() / (animationSpeed_ * 1000.0)) : 1.0;
    // Ease in and out, as a layer animation does by default.
    double e = t * t * (3 - 2 * t);
    for (Slice& s : slices_) {
        s.startAngle = s.fromStart + (s.toStart - s.fromStart) * e;
        s.endAngle = s.fromEnd + (s.toEnd - s.fromEnd) * e;
    }
    if (t >= 1.0) {
        animating_ = false;
        frameTimer_.stop();
    }
    update();
}

void PieChartView::setSliceSelectedAtIndex(size_t index) {
    if (index >= slices_.size() || selected_.count(index)) return;
    selected_.insert(index);
    update();
}

void PieChartView::setSliceDeselectedAtIndex(size_t index) {
    if (index >= slices_.size() || !selected_.count(index)) return;
    selected_.erase(index);
    if (recorded_ == long(index)) recorded_ = -1;
    update();
}

long PieChartView::sliceAtPoint(QPointF p) const {
    QPointF d = p - pieCenter();
    double dist = std::hypot(d.x(), d.y());
    double turn = std::atan2(d.y(), d.x()) / kTwoPi - startAngle_;
    turn -= std::floor(turn);
    for (size_t i = 0; i < slices_.size(); ++i) {
        const Slice& s = slices_[i];
        if (s.endAngle <= s.startAngle) continue;
        double r = pieRadius() + (selected_.count(i) ? selectedOffset_ : 0);
        if (dist > r) continue;
        if (turn >= s.startAngle && turn < s.endAngle) return long(i);
    }
    return -1;
}

QPointF PieChartView::pointInSlice(size_t index) const {
    if (index >= slices_.size()) return QPointF(-1, -1);
    const Slice& s = slices_[index];
    double mid = (s.toStart + s.toEnd) / 2 + startAngle_;
    double r = pieRadius() * 0.5;
    return pieCenter() + QPointF(std::cos(mid * kTwoPi) * r, std::sin(mid * kTwoPi) * r);
}

QRect PieChartView::anchorRectForSliceAtIndex(size_t index) const {
    if (index >= slices_.size() || slices_[index].toEnd <= slices_[index].toStart) return QRect();
    return QRect(pointInSlice(index).toPoint(), QSize(1, 1));
}

bool PieChartView::event(QEvent* e) {
    if (e->type() != QEvent::ToolTip) return QWidget::event(e);
    auto* help = static_cast<QHelpEvent*>(e);
    long i = sliceAtPoint(help->pos());
    QString tip = (i >= 0 && delegate_) ? delegate_->toolTipForSliceAtIndex(this, size_t(i)) : QString();
    // The tip goes when the pointer leaves that part of the view.
    showToolTipAt(this, help, tip);
    return true;
}

void PieChartView::paintEvent(QPaintEvent*) {
    drawnLabels_.clear();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPointF c = pieCenter();
    double radius = pieRadius();
    if (radius <= 0) return;
    for (size_t i = 0; i < slices_.size(); ++i) {
        const Slice& s = slices_[i];
        double span = s.endAngle - s.startAngle;
        if (span <= 0) continue;
        QPointF centre = c;
        if (selected_.count(i)) {
            double mid = (s.startAngle + s.endAngle) / 2 + startAngle_;
            centre += QPointF(std::cos(mid * kTwoPi), std::sin(mid * kTwoPi)) * selectedOffset_;
        }
        QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        QPainterPath path(centre);
        // Qt's angles run counter-clockwise from 3 o'clock in degrees.
        path.arcTo(box, -(s.startAngle + startAngle_) * 360.0, -span * 360.0);
        path.closeSubpath();
        p.setPen(span < 0.999 ? QPen(QColor(0, 0, 0, 70), 1) : Qt::NoPen);
        p.setBrush(s.color.qColor());
        p.drawPath(path);
    }
    if (!showLabel_) return;
    p.setFont(labelFont_);
    QFontMetricsF fm(labelFont_);
    double total = 0;
    for (const Slice& s : slices_)
        total += s.value;
    for (size_t i = 0; i < slices_.size(); ++i) {
        const Slice& s = slices_[i];
        double span = s.endAngle - s.startAngle;
        if (s.value <= 0 || span <= 0) continue;
        QString text = showPercentage_
                           ? QStringLiteral("%1%").arg(std::lround(total > 0 ? s.value / total * 100 : 0))
                           : s.text;
        if (text.isEmpty()) continue;
        double labelRadius = radius * 0.62;
        double mid = (s.startAngle + s.endAngle) / 2 + startAngle_;
        QPointF at = c + QPointF(std::cos(mid * kTwoPi), std::sin(mid * kTwoPi)) *
                             (labelRadius + (selected_.count(i) ? selectedOffset_ : 0));
        double w = fm.horizontalAdvance(text), h = fm.height();
        // Only where it fits: within the slice's width at the label's radius
        // and within the pie.
        double room = span >= 0.5 ? radius : 2 * labelRadius * std::sin(span * std::numbers::pi);
        if (w > room * 0.95 || w > radius * 0.9 || h > room) continue;
        QRectF r(at.x() - w / 2, at.y() - h / 2, w, h);
        p.setPen(QColor(0, 0, 0, 150));
        p.drawText(r.translated(0, 1), Qt::AlignCenter, text);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, text);
        drawnLabels_.push_back({i, text});
    }
}

void PieChartView::resizeEvent(QResizeEvent*) {
    reloadData();
}

void PieChartView::moveEvent(QMoveEvent*) {
    reloadData();
}

void PieChartView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        pressed_ = sliceAtPoint(e->position());
    else
        e->ignore(); // the window's own buttons (back) act on it
}

void PieChartView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    long pressed = pressed_;
    pressed_ = -1;
    if (pressed < 0 || sliceAtPoint(e->position()) != pressed) return;
    size_t i = size_t(pressed);
    if (delegate_ && !delegate_->willSelectSliceAtIndex(this, i)) return;
    if (recorded_ >= 0 && recorded_ != pressed) {
        size_t old = size_t(recorded_);
        setSliceDeselectedAtIndex(old);
        if (delegate_) delegate_->didDeselectSliceAtIndex(this, old);
    }
    setSliceSelectedAtIndex(i);
    recorded_ = pressed;
    if (delegate_) delegate_->didSelectSliceAtIndex(this, i);
}
