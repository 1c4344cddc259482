// The rings of a tree of about a million nodes: laying them out from the
// sizes already summed (on each refresh of a screen), and painting them (on
// each frame).
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "bench/MillionTree.h"
#include "bench/UiBenchApplication.h"
#include "platform/uikit/RingChartView.h"
#include "ui/RingLayout.h"

namespace {

// The first screen's rings, and those of a category.
void BM_LayoutRings(benchmark::State& state) {
    const Ref<ZVDNode>& root = millionTree();
    Ref<ZVDNode> shown = state.range(0) == 0 ? root : root->getNodes().front();
    size_t segments = 0;
    for (auto _ : state) {
        std::vector<RingSegment> layout = layoutRings(*shown);
        segments = layout.size();
        benchmark::DoNotOptimize(layout);
    }
    state.counters["segments"] = double(segments);
}
BENCHMARK(BM_LayoutRings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PaintRings(benchmark::State& state) {
    app();
    std::vector<RingSegment> layout = layoutRings(*millionTree());
    std::vector<RingChartView::Segment> segments;
    for (const RingSegment& s : layout) {
        browse::Rgb c = ringSegmentRgb(s);
        segments.push_back({s.ring, s.start, s.end, UIColor::colorWithRed(c.red, c.green, c.blue, 1)});
    }
    RingChartView view;
    view.resize(768, 724);
    view.setSegments(std::move(segments), kRings);
    view.setCentreText(QStringLiteral("Disk"), QStringLiteral("47.7 GB"));
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.render(&image);
        benchmark::ClobberMemory();
    }
    state.counters["segments"] = double(layout.size());
}
BENCHMARK(BM_PaintRings)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
