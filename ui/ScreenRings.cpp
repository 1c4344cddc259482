#include "ui/ScreenRings.h"

#include <QEvent>
#include <atomic>

#include "model/SizeText.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIView.h"
#include "ui/NodeToolTip.h"
#include "ui/ScreenPath.h"
#include "ui/ZVDViewController.h"

namespace {

std::atomic<bool>& chosen() {
    static std::atomic<bool> on{false};
    return on;
}

QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

void ScreenRings::setRingsChosen(bool on) {
    chosen() = on;
}

bool ScreenRings::ringsChosen() {
    return chosen();
}

ScreenRings::ScreenRings(ZVDViewController* screen)
    : QObject(screen), screen_(screen), chart_(screen->chart()) {
    PieChartView* chart = chart_;
    chartObject_ = chart;
    if (!chart || !chart->parentWidget()) return;
    view_ = new RingChartView(chart->parentWidget());
    view_->setDelegate(this);
    view_->hide();
    chart->installEventFilter(this);
    follow();
}

ScreenRings::~ScreenRings() {
    if (view_) view_->setDelegate(nullptr);
    if (chart_) chart_->removeEventFilter(this);
}

bool ScreenRings::isShown() const {
    return view_ && !view_->isHidden();
}

void ScreenRings::follow() {
    if (chart_ && view_) view_->setGeometry(chart_->geometry());
}

bool ScreenRings::eventFilter(QObject* watched, QEvent* event) {
    // The pie's own pointer, not the screen's: the pie's last events come
    // while the screen is being taken down.
    if (watched == chartObject_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        follow();
    return false;
}

void ScreenRings::reload() {
    PieChartView* chart = screen_->chart();
    if (!view_ || !chart) return;
    // While the scan runs the tree is written: the pie shows it.
    bool rings = ringsChosen() && screen_->doneScan();
    Ref<ZVDNode> shown = screen_->currentPath() && !screen_->currentPath()->empty()
                             ? screen_->currentPath()->back()
                             : Ref<ZVDNode>();
    if (!rings || !shown) {
        layout_.clear();
        view_->hide();
        chart->show();
        return;
    }
    layout_ = layoutRings(*shown);
    std::vector<RingChartView::Segment> segments;
    segments.reserve(layout_.size());
    for (const RingSegment& s : layout_) {
        browse::Rgb c = ringSegmentRgb(s);
        segments.push_back({s.ring, s.start, s.end, UIColor::colorWithRed(c.red, c.green, c.blue, 1)});
    }
    view_->setSegments(std::move(segments), kRings);
    view_->setCentreText(text(shown->name()), text(sizeText(shown->size())));
    chart->hide();
    follow();
    view_->show();
}

QString ScreenRings::toolTipForSegmentAtIndex(RingChartView*, size_t index) {
    if (index >= layout_.size()) return QString();
    const RingSegment& s = layout_[index];
    if (!s.isRemainder()) return toolTipForNode(screen_->model(), s.nodes.back());
    Ref<ZVDNode> shown = screen_->currentPath()->back();
    return toolTipForRemainder(screen_->model(), remainderNodes(*shown, s));
}

void ScreenRings::didSelectSegmentAtIndex(RingChartView*, size_t index) {
    if (index >= layout_.size() || !screen_->doneScan()) return;
    // The drill-down's lock on the pie holds for the rings in its place.
    if (!isUserInteractionEnabled(screen_->chart())) return;
    const RingSegment s = layout_[index];
    if (s.isRemainder()) return;
    if (s.ring == 1) {
        screen_->willSelectSliceAtIndex(screen_->chart(), size_t(s.paletteIndex));
        return;
    }
    const Ref<ZVDNode>& target = s.nodes.back();
    bool file = target->hasFilename() && !target->filename().empty();
    NodePath chain(s.nodes.begin(), s.nodes.end() - (file ? 1 : 0));
    ZVDViewController* top = pushScreens(screen_, chain);
    if (file && top) selectRowOfNode(top, target.get());
}
