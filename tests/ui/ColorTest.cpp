// The palette, the HSL conversions, the badge cell and the slice-colour answer.
#include <QImage>
#include <cmath>

#include "ScreenSupport.h"
#include "ui/UIColor+HSL.h"
#include "ui/ZVDTableViewCell.h"

using namespace screens;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb rgb255(const UIColor& c) {
    return {int(std::lround(c.red() * 255)), int(std::lround(c.green() * 255)),
            int(std::lround(c.blue() * 255))};
}

void expectRgb(const UIColor& c, Rgb want, int tolerance = 0) {
    Rgb got = rgb255(c);
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
}

} // namespace

TEST(Palette, EntriesAndGreyOutsideTheTable) {
    const Rgb table[] = {{1, 85, 255},   {96, 208, 48},  {231, 40, 40},  {253, 188, 19}, {217, 71, 158},
                         {38, 224, 187}, {162, 216, 52}, {242, 114, 30}, {210, 46, 208}};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        UIColor c = ZVDViewController::colorByPaletteIndex(i);
        expectRgb(c, table[i]);
        EXPECT_EQ(c.alpha(), 1.0);
        // Components are single-precision n/255 widened.
        EXPECT_EQ(c.red(), double(float(table[i].r) / 255.0f));
    }
    for (int64_t k : {int64_t(-1), int64_t(9), int64_t(100), INT64_MIN, INT64_MAX}) {
        SCOPED_TRACE(k);
        expectRgb(ZVDViewController::colorByPaletteIndex(k), {240, 240, 240});
    }
}

TEST(HslColor, EdgeCases) {
    double h = -1, s = -1, l = -1, a = -1;
    ASSERT_TRUE(HSL::getHue(UIColor::blackColor(), &h, &s, &l, &a));
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(a, 1);
    HSL::getHue(UIColor::whiteColor(), &h, &s, &l, nullptr);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(l, 1);
    // A red with equal green and blue: the hue comes out as exactly 1, not 0.
    HSL::getHue(UIColor::colorWithRed(231 / 255.0, 40 / 255.0, 40 / 255.0, 1), &h, &s, &l, nullptr);
    EXPECT_EQ(h, 1.0);
    // Absent out-parameters are skipped.
    EXPECT_TRUE(HSL::getHue(UIColor::grayColor(), nullptr, nullptr, nullptr, nullptr));
    // Saturation 0 is a grey of the lightness whatever the hue.
    for (double hue : {0.0, 0.3, 0.99})
        expectRgb(HSL::colorWithHue(hue, 0, 0.25, 1), {64, 64, 64});
    EXPECT_EQ(HSL::colorWithHue(0.5, 0.5, 0.5, 0.3).alpha(), 0.3);
}

TEST(HslColor, RoundTripsThroughThePalette) {
    for (int i = -1; i < 9; ++i) {
        SCOPED_TRACE(i);
        UIColor c = ZVDViewController::colorByPaletteIndex(i);
        double h, s, l, a;
        HSL::getHue(c, &h, &s, &l, &a);
        UIColor back = HSL::colorWithHue(h, s, l, a);
        EXPECT_NEAR(back.red(), c.red(), 1e-9);
        EXPECT_NEAR(back.green(), c.green(), 1e-9);
        EXPECT_NEAR(back.blue(), c.blue(), 1e-9);
    }
    // And from HSL: pure hues at full saturation.
    expectRgb(HSL::colorWithHue(0, 1, 0.5, 1), {255, 0, 0});
    expectRgb(HSL::colorWithHue(1.0 / 3, 1, 0.5, 1), {0, 255, 0});
    expectRgb(HSL::colorWithHue(2.0 / 3, 1, 0.5, 1), {0, 0, 255});
}

class BadgeCell : public ScreenTest {};

// The badge image at a scale: the centre is the fill, the circle's rim the
// stroke (each RGB component times 0.8), the corners transparent.
TEST_F(BadgeCell, DrawsFillAndRimIntoATwelvePointImage) {
    struct Case {
        UIColor color;
        Rgb rim;
    };
    const Case cases[] = {
        {ZVDViewController::colorByPaletteIndex(-1), {192, 192, 192}},
        {ZVDViewController::colorByPaletteIndex(2), {185, 32, 32}},
    };
    for (double scale : {1.0, 2.0}) {
        UIScreen::mainScreen().setScale(scale);
        for (const Case& c : cases) {
            ZVDTableViewCell cell(UITableViewCellStyleDefault, QStringLiteral("MainTableViewCellID"));
            cell.setNodeColor(c.color);
            EXPECT_EQ(cell.nodeColor(), c.color);
            const UIImage& image = cell.nodeColorImageView()->image();
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSizeF(12, 12));
            EXPECT_EQ(image.scale(), scale);
            const QImage& px = image.image();
            EXPECT_EQ(px.width(), int(12 * scale));
            QColor centre = px.pixelColor(px.width() / 2, px.height() / 2);
            Rgb fill = rgb255(c.color);
            EXPECT_NEAR(centre.red(), fill.r, 1);
            EXPECT_NEAR(centre.green(), fill.g, 1);
            EXPECT_NEAR(centre.blue(), fill.b, 1);
            // The rim: the stroke is centred on the circle 1 point in from the left edge.
            // The rim lies just inside the circle 1 point in from the left edge,
            // opaque at either scale, so a light badge keeps its outline on white.
            QColor rim = px.pixelColor(int(1 * scale), px.height() / 2);
            EXPECT_NEAR(rim.red(), c.rim.r, 6);
            EXPECT_NEAR(rim.green(), c.rim.g, 6);
            EXPECT_NEAR(rim.blue(), c.rim.b, 6);
            EXPECT_GT(rim.alpha(), 240);
            EXPECT_EQ(px.pixelColor(0, 0).alpha(), 0);
        }
    }
}

TEST_F(BadgeCell, AnyStyleBecomesTheSubtitleStyleWithGreyDetailAndTheBadgeAsAccessory) {
    for (UITableViewCellStyle style :
         {UITableViewCellStyleDefault, UITableViewCellStyleValue1, UITableViewCellStyleSubtitle}) {
        ZVDTableViewCell cell(style, QStringLiteral("MainTableViewCellID"));
        EXPECT_EQ(cell.style(), UITableViewCellStyleSubtitle);
        EXPECT_EQ(cell.circleSize(), 12);
        EXPECT_EQ(cell.circleStroke(), 1);
        EXPECT_EQ(cell.detailTextLabel()->textColor(), UIColor::grayColor());
        EXPECT_FALSE(cell.shouldIndentWhileEditing());
        EXPECT_EQ(cell.accessoryView(), cell.nodeColorImageView());
        EXPECT_EQ(cell.nodeColorImageView()->size(), QSize(12, 12));
        cell.resize(320, 54);
        cell.textLabel()->setText(QStringLiteral("Applications"));
        cell.detailTextLabel()->setText(QStringLiteral("1.5 MB"));
        cell.show();
        spin(1);
        // Name above the size text, badge at the right edge.
        EXPECT_LT(cell.textLabel()->geometry().bottom(), cell.detailTextLabel()->geometry().bottom());
        EXPECT_GT(cell.nodeColorImageView()->geometry().left(), 280);
    }
}

class SliceColour : public ScreenTest {};

// While scanning the colour follows the node's creation index; afterwards the
// display position, with the grey from 8 on.
TEST_F(SliceColour, FollowsCreationIndexWhileScanningAndPositionAfterwards) {
    Ref<ZVDNode> root = rootWithChildren(20);
    ZVDViewController* vc = showScreen(root);
    ASSERT_NE(vc, nullptr);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(vc->sliceColorAtIndex(i), ZVDViewController::colorByPaletteIndex(int64_t(i)));
    for (size_t i : {8u, 9u, 19u, 23u})
        expectRgb(vc->sliceColorAtIndex(i), {240, 240, 240});

    vc->setDoneScan(false);
    // The creation index of the entry decides: reverse the entries.
    std::vector<Ref<ZVDNode>> nodes = vc->currentNodes();
    std::reverse(nodes.begin(), nodes.end());
    vc->setCurrentNodes(nodes);
    ASSERT_EQ(nodes[0]->index(), 19u);
    auto forIndex = [&](size_t creationIndex) {
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->index() == creationIndex) return vc->sliceColorAtIndex(i);
        return UIColor();
    };
    expectRgb(forIndex(8), {210, 46, 208});
    expectRgb(forIndex(9), {112, 168, 88}, 1);
    expectRgb(forIndex(16), {96, 117, 160}, 1);
    expectRgb(forIndex(0), {1, 85, 255});
    // Beyond the last entry the slice index itself is used.
    UIColor beyond = vc->sliceColorAtIndex(21);
    double h, s, l;
    HSL::getHue(beyond, &h, &s, &l, nullptr);
    double h5, s5, l5;
    HSL::getHue(ZVDViewController::colorByPaletteIndex(5), &h5, &s5, &l5, nullptr);
    EXPECT_NEAR(s, s5 / 4, 1e-9);
    EXPECT_NEAR(h, h5, 1e-9);
}
