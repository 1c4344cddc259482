#include "platform/uikit/RingChartView.h"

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
constexpr double kMargin = 10;
} // namespace

RingChartView::RingChartView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ringChart"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(false);
}

void RingChartView::setSegments(std::vector<Segment> segments, int rings) {
    segments_ = std::move(segments);
    rings_ = std::max(1, rings);
    update();
}

void RingChartView::setCentreText(const QString& title, const QString& detail) {
    title_ = title;
    detail_ = detail;
    update();
}

QPointF RingChartView::centre() const {
    return QPointF(width() / 2.0, height() / 2.0);
}

double RingChartView::outerRadius() const {
    return std::max(0.0, std::min(width(), height()) / 2.0 - kMargin);
}

// The disc takes as much of the radius as one and a half rings.
double RingChartView::centreRadius() const {
    return outerRadius() * 1.5 / (rings_ + 1.5);
}

double RingChartView::ringWidth() const {
    return outerRadius() / (rings_ + 1.5);
}

long RingChartView::segmentAtPoint(QPointF p) const {
    QPointF d = p - centre();
    double dist = std::hypot(d.x(), d.y());
    double w = ringWidth();
    if (w <= 0 || dist < centreRadius()) return -1;
    int ring = int((dist - centreRadius()) / w) + 1;
    // Clockwise from the top, as the segments' angles run.
    double turn = std::atan2(d.x(), -d.y()) / kTwoPi;
    turn -= std::floor(turn);
    for (size_t i = 0; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        if (s.ring == ring && turn >= s.start && turn < s.end) return long(i);
    }
    return -1;
}

QPointF RingChartView::pointInSegment(size_t index) const {
    if (index >= segments_.size()) return QPointF(-1, -1);
    const Segment& s = segments_[index];
    double mid = (s.start + s.end) / 2 * kTwoPi;
    double r = centreRadius() + (s.ring - 0.5) * ringWidth();
    return centre() + QPointF(std::sin(mid) * r, -std::cos(mid) * r);
}

void RingChartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = centre();
    const double inner = centreRadius(), w = ringWidth();
    if (w <= 0) return;
    const QPen edge(QColor(0, 0, 0, 70), 1);
    for (const Segment& s : segments_) {
        double span = s.end - s.start;
        if (span <= 0) continue;
        double r0 = inner + (s.ring - 1) * w, r1 = r0 + w;
        QRectF outer(c.x() - r1, c.y() - r1, 2 * r1, 2 * r1);
        QRectF innerBox(c.x() - r0, c.y() - r0, 2 * r0, 2 * r0);
        // Qt's angles: degrees counter-clockwise from 3 o'clock.
        double from = 90 - s.start * 360, sweep = -span * 360;
        QPainterPath path;
        path.arcMoveTo(outer, from);
        path.arcTo(outer, from, sweep);
        path.arcTo(innerBox, from + sweep, -sweep);
        path.closeSubpath();
        p.setPen(span < 0.999 ? edge : Qt::NoPen);
        p.setBrush(s.color.qColor());
        p.drawPath(path);
    }
    // The centre: the shown node.
    p.setPen(edge);
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(c, inner - 1, inner - 1);
    QFont bold = UIFont::boldSystemFontOfSize(15), small = UIFont::systemFontOfSize(12);
    QFontMetricsF fb(bold), fs(small);
    double room = 2 * (inner - 1) * 0.85;
    QString title = fb.elidedText(title_, Qt::ElideRight, room);
    QString detail = fs.elidedText(detail_, Qt::ElideRight, room);
    double h = fb.height() + fs.height();
    p.setPen(Qt::black);
    p.setFont(bold);
    p.drawText(QRectF(c.x() - room / 2, c.y() - h / 2, room, fb.height()), Qt::AlignCenter, title);
    p.setPen(QColor(110, 110, 110));
    p.setFont(small);
    p.drawText(QRectF(c.x() - room / 2, c.y() - h / 2 + fb.height(), room, fs.height()), Qt::AlignCenter,
               detail);
}

void RingChartView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        pressed_ = segmentAtPoint(e->position());
    else
        e->ignore();
}

void RingChartView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    long pressed = std::exchange(pressed_, -1);
    if (pressed < 0 || segmentAtPoint(e->position()) != pressed) return;
    if (delegate_) delegate_->didSelectSegmentAtIndex(this, size_t(pressed));
}

bool RingChartView::event(QEvent* e) {
    if (e->type() != QEvent::ToolTip) return QWidget::event(e);
    auto* help = static_cast<QHelpEvent*>(e);
    long i = segmentAtPoint(help->pos());
    QString tip = (i >= 0 && delegate_) ? delegate_->toolTipForSegmentAtIndex(this, size_t(i)) : QString();
    // The tip goes when the pointer leaves that part of the view.
    showToolTipAt(this, help, tip);
    return true;
}
