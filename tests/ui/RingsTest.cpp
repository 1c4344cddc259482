// The rings view: segments spanning their shares of their parents in the
// pie's order and colours, lighter outward, narrow and surplus children in one
// grey remainder; a tap drills into the node, a tooltip names it.
#include <QTest>
#include <cmath>

#include "ScreenSupport.h"
#include "ui/RingLayout.h"
#include "ui/ScreenRings.h"

using namespace screens;

namespace {

// Disk 1000: A 600 (A1 400, A2 200), B 300 (the file f), the file C 100.
Ref<ZVDNode> fixture() {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, "A/A1/f", 400);
    addFile(*root, "A/A2/f", 200);
    addFile(*root, "B/f", 300);
    addFile(*root, "C", 100);
    return root;
}

struct Expected {
    int ring;
    double start, end;
    int64_t paletteIndex;
    std::string path; // below the shown node; for a remainder its parent's
};

std::string pathOf(const RingSegment& s) {
    std::string p;
    for (const Ref<ZVDNode>& n : s.nodes)
        p += (p.empty() ? "" : "/") + n->name();
    return p;
}

class Rings : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        ScreenRings::setRingsChosen(true);
    }
    void TearDown() override {
        ScreenRings::setRingsChosen(false);
        ScreenTest::TearDown();
    }
};

} // namespace

TEST_F(Rings, SegmentsSpanTheirSharesInThePiesOrderAndColours) {
    ZVDViewController* vc = showScreen(fixture());
    ASSERT_NE(vc, nullptr);
    ScreenRings* rings = vc->rings();
    ASSERT_NE(rings, nullptr);
    EXPECT_TRUE(rings->isShown());
    EXPECT_TRUE(vc->chart()->isHidden());
    EXPECT_EQ(rings->view()->geometry(), vc->chart()->geometry());
    const Expected expected[] = {
        {1, 0.0, 0.6, 0, "A"},    {2, 0.0, 0.4, 0, "A/A1"},   {3, 0.0, 0.4, 0, "A/A1/f"},
        {2, 0.4, 0.6, 1, "A/A2"}, {3, 0.4, 0.6, 0, "A/A2/f"}, {1, 0.6, 0.9, 1, "B"},
        {2, 0.6, 0.9, 0, "B/f"},  {1, 0.9, 1.0, 2, "C"},
    };
    const std::vector<RingSegment>& layout = rings->layout();
    ASSERT_EQ(layout.size(), std::size(expected));
    const auto& drawn = rings->view()->segments();
    ASSERT_EQ(drawn.size(), layout.size());
    for (size_t i = 0; i < layout.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(layout[i].ring, expected[i].ring);
        EXPECT_NEAR(layout[i].start, expected[i].start, 1e-9);
        EXPECT_NEAR(layout[i].end, expected[i].end, 1e-9);
        EXPECT_EQ(layout[i].paletteIndex, expected[i].paletteIndex);
        EXPECT_EQ(pathOf(layout[i]), expected[i].path);
        EXPECT_EQ(drawn[i].ring, layout[i].ring);
        EXPECT_EQ(drawn[i].start, layout[i].start);
        // The first ring in the pie's colours, the outer ones lighter.
        QColor pie = vc->sliceColorAtIndex(size_t(layout[i].paletteIndex)).qColor();
        QColor c = drawn[i].color.qColor();
        if (layout[i].ring == 1)
            EXPECT_EQ(c.rgb(), pie.rgb());
        else
            EXPECT_GT(c.lightnessF(), pie.lightnessF() + 0.05);
    }
    // What the view draws at a segment's middle is that segment.
    for (size_t i = 0; i < drawn.size(); ++i)
        EXPECT_EQ(rings->view()->segmentAtPoint(rings->view()->pointInSegment(i)), long(i));
    QImage shot = rings->view()->grab().toImage();
    QPoint inA = rings->view()->pointInSegment(0).toPoint();
    EXPECT_EQ(QColor(shot.pixel(inA)).rgb(), drawn[0].color.qColor().rgb());
    // The pie comes back when it is chosen again.
    ScreenRings::setRingsChosen(false);
    rings->reload();
    EXPECT_FALSE(rings->isShown());
    EXPECT_FALSE(vc->chart()->isHidden());
}

TEST_F(Rings, NarrowAndSurplusChildrenShareOneGreyRemainder) {
    struct Case {
        std::vector<uint64_t> sizes;
        size_t drawn;       // children drawn on their own
        size_t inRemainder; // children the remainder stands for
    };
    const Case cases[] = {
        {{500, 400, 100}, 3, 0},
        {{9000, 1, 1, 1}, 1, 3},                          // narrower than the minimal angle
        {{10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 8, 2}, // beyond the eighth
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes.size());
        Ref<ZVDNode> root = ZVDNode::init();
        for (size_t i = 0; i < c.sizes.size(); ++i)
            addFile(*root, "c" + std::to_string(i), c.sizes[i]);
        std::vector<RingSegment> layout = layoutRings(*root);
        ASSERT_EQ(layout.size(), c.drawn + (c.inRemainder ? 1 : 0));
        double end = 0;
        for (size_t i = 0; i < c.drawn; ++i) {
            EXPECT_EQ(layout[i].paletteIndex, int64_t(i));
            EXPECT_NEAR(layout[i].start, end, 1e-12);
            end = layout[i].end;
        }
        if (!c.inRemainder) continue;
        const RingSegment& rest = layout.back();
        EXPECT_TRUE(rest.isRemainder());
        EXPECT_NEAR(rest.start, end, 1e-12);
        EXPECT_NEAR(rest.end, 1.0, 1e-12);
        EXPECT_EQ(remainderNodes(*root, rest).size(), c.inRemainder);
        browse::Rgb grey = ringSegmentRgb(rest);
        EXPECT_NEAR(grey.red, 240.0 / 255, 1e-6);
    }
}

TEST_F(Rings, ATapDrillsIntoTheNodeAndATooltipNamesIt) {
    ZVDViewController* vc = showScreen(fixture());
    ASSERT_NE(vc, nullptr);
    RingChartView* view = vc->rings()->view();
    // The tooltip: the node, its size, its share of the shown node.
    QString tip = vc->rings()->toolTipForSegmentAtIndex(view, 0);
    EXPECT_TRUE(tip.startsWith(QStringLiteral("<b>A</b>"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("60"))) << tip.toStdString();
    auto names = [this] {
        auto* top = qobject_cast<ZVDViewController*>(nav()->topViewController());
        std::vector<std::string> out;
        for (const Ref<ZVDNode>& n : top->currentPath().value_or(NodePath{}))
            out.push_back(n->name());
        return out;
    };
    // Second ring: the screens down to A1 at once.
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointInSegment(1).toPoint());
    ASSERT_TRUE(waitFor([this] { return !nav()->isTransitioning(); }, 2000));
    EXPECT_EQ(names(), (std::vector<std::string>{"Disk", "A", "A1"}));
    nav()->popViewControllerAnimated(false);
    nav()->popViewControllerAnimated(false);
    spin(1);
    // First ring: as the pie's slice, the row selected and the screen pushed
    // a quarter second later.
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointInSegment(5).toPoint());
    EXPECT_EQ(vc->tableView()->indexPathForSelectedRow()->row, 1);
    ASSERT_TRUE(
        waitFor([this] { return nav()->viewControllers().size() == 2 && !nav()->isTransitioning(); }));
    EXPECT_EQ(names(), (std::vector<std::string>{"Disk", "B"}));
    nav()->popViewControllerAnimated(false);
    spin(1);
    // A file further out: its folder's screen, the file selected.
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointInSegment(6).toPoint());
    ASSERT_TRUE(waitFor([this] { return !nav()->isTransitioning(); }, 2000));
    EXPECT_EQ(names(), (std::vector<std::string>{"Disk", "B"}));
    auto* top = qobject_cast<ZVDViewController*>(nav()->topViewController());
    ASSERT_TRUE(top->tableView()->indexPathForSelectedRow().has_value());
    EXPECT_EQ(top->currentNodes()[size_t(top->tableView()->indexPathForSelectedRow()->row)]->name(), "f");
}
