// The two-line title view and the gradient background.
#include <QImage>
#include <QPushButton>

#include "ScreenSupport.h"
#include "ui/UINavigationItem+Subtitle.h"
#include "ui/ZVDGradientView.h"
#include "ui/ZVDNavItem.h"

using namespace screens;

class SubtitleView : public ScreenTest {};

TEST_F(SubtitleView, TwoCentredLinesInBothStyleBranches) {
    struct Case {
        const char* version;
        UIColor text;
        bool shadow;
    };
    const Case cases[] = {
        {"6.1", UIColor::whiteColor(), true},
        {"7.0", UIColor::blackColor(), false},
        {"10.0", UIColor::blackColor(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        UIDevice::currentDevice().setSystemVersion(QString::fromLatin1(c.version));
        UINavigationItem item;
        item.setTitle(QStringLiteral("Applications"));
        Subtitle::setSubtitle(&item, QStringLiteral("1.5 GB"));
        EXPECT_EQ(Subtitle::subtitle(&item), QStringLiteral("1.5 GB"));
        auto* label = qobject_cast<UILabel*>(item.titleView());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->backgroundColor(), UIColor::clearColor());
        EXPECT_EQ(label->numberOfLines(), 0);
        EXPECT_EQ(label->textAlignment(), NSTextAlignmentCenter);
        const auto& runs = label->attributedText().runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].text, QStringLiteral("Applications\n"));
        EXPECT_TRUE(runs[0].attributes.font.bold());
        EXPECT_EQ(runs[0].attributes.font.pixelSize(), 17);
        EXPECT_EQ(runs[1].text, QStringLiteral("1.5 GB"));
        EXPECT_FALSE(runs[1].attributes.font.bold());
        EXPECT_EQ(runs[1].attributes.font.pixelSize(), 12);
        for (const auto& run : runs) {
            EXPECT_EQ(run.attributes.foregroundColor, c.text);
            ASSERT_TRUE(run.attributes.shadow.has_value());
            EXPECT_EQ(run.attributes.shadow->shadowColor.has_value(), c.shadow);
            if (c.shadow) {
                EXPECT_EQ(*run.attributes.shadow->shadowColor, UIColor::colorWithRed(0, 0, 0, 0.5));
                EXPECT_EQ(run.attributes.shadow->shadowOffset, QPointF(0, -1));
            }
        }
        // Sized to its text: two lines high.
        EXPECT_EQ(label->size(), label->sizeHint());
        EXPECT_GT(label->height(), 17 + 12);
        EXPECT_EQ(label->displayedLines(),
                  QStringList({QStringLiteral("Applications"), QStringLiteral("1.5 GB")}));
    }
}

TEST_F(SubtitleView, ReusesTheLabelAndTakesTheTitleOnlyWhenSet) {
    UINavigationItem item;
    item.setTitle(QStringLiteral("Photos"));
    Subtitle::setSubtitle(&item, QStringLiteral("1 kB"));
    QWidget* first = item.titleView();
    Subtitle::setSubtitle(&item, QStringLiteral("2 kB"));
    EXPECT_EQ(item.titleView(), first);
    auto* label = qobject_cast<UILabel*>(first);
    EXPECT_EQ(label->text(), QStringLiteral("Photos\n2 kB"));
    // A later title reaches the view only with the next subtitle.
    item.setTitle(QStringLiteral("Music"));
    EXPECT_EQ(label->text(), QStringLiteral("Photos\n2 kB"));
    Subtitle::setSubtitle(&item, QStringLiteral("3 kB"));
    EXPECT_EQ(label->text(), QStringLiteral("Music\n3 kB"));
}

TEST_F(SubtitleView, LongTitlesAreElidedInTheBar) {
    UINavigationController* n = nullptr;
    ZVDViewController* vc = showScreen(rootWithChildren(1));
    ASSERT_NE(vc, nullptr);
    n = nav();
    vc->navigationItem()->setTitle(QString(300, QLatin1Char('W')));
    Subtitle::setSubtitle(vc->navigationItem(), QStringLiteral("1 kB"));
    spin(1);
    auto* label = qobject_cast<UILabel*>(n->navigationBar()->titleViewShown());
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->width(), n->navigationBar()->width());
    QString shown = label->displayedLines().value(0);
    EXPECT_LT(shown.size(), 300);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
}

// Names are cut only when the bar cannot hold them whole: a back title and a
// title that fit stay whole in either layout, and the title keeps clear of
// the back button; a back title too long beside the title gives way first.
TEST_F(SubtitleView, TitlesAreCutOnlyWhenTheyDoNotFit) {
    struct Case {
        UIUserInterfaceIdiom idiom;
        std::string folder, leaf;
        bool backCut;
    };
    const std::string longName = "Packages of a very long source name that goes on and on and on";
    const Case cases[] = {
        {UIUserInterfaceIdiomPad, "Cydia Packages", "Kappa.app", false},
        {UIUserInterfaceIdiomPhone, "Cydia Packages", "Kappa.app", false},
        {UIUserInterfaceIdiomPhone, longName, "Kappa.app", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + (c.idiom == UIUserInterfaceIdiomPad ? " pad" : " phone"));
        UIDevice::currentDevice().setUserInterfaceIdiom(c.idiom);
        Ref<ZVDNode> root = ZVDNode::init();
        root->setName("Disk");
        addFile(*root, c.folder + "/" + c.leaf + "/f", 1000);
        ZVDViewController* vc = showScreen(root);
        ASSERT_NE(vc, nullptr);
        ZVDViewController* folder = vc->controllerWithNode(vc->currentNodes()[0]);
        nav()->pushViewController(folder, false);
        nav()->pushViewController(folder->controllerWithNode(folder->currentNodes()[0]), false);
        spin(1);
        UINavigationBar* bar = nav()->navigationBar();
        QString back = bar->backButton()->text();
        EXPECT_EQ(back.endsWith(QChar(0x2026)), c.backCut) << back.toStdString();
        if (!c.backCut) {
            EXPECT_EQ(back, QStringLiteral("\u2039 ") + QString::fromStdString(c.folder));
        }
        auto* label = qobject_cast<UILabel*>(bar->titleViewShown());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->displayedLines().value(0), QString::fromStdString(c.leaf));
        QRect title(label->mapTo(bar, QPoint(0, 0)), label->size());
        EXPECT_GE(title.left(), bar->backButton()->geometry().right());
        closeWindow();
    }
}

class GradientView : public ScreenTest {};

TEST_F(GradientView, BlueGreyCentreBlackCornersRepaintedAfterAFrameChange) {
    ZVDGradientView view;
    for (QSize size : {QSize(200, 100), QSize(120, 240)}) {
        SCOPED_TRACE(size.width());
        view.setFrame(QRectF(QPointF(0, 0), size));
        QImage img = view.grab().toImage();
        ASSERT_EQ(img.size(), size);
        QColor centre = img.pixelColor(size.width() / 2, size.height() / 2);
        EXPECT_NEAR(centre.red(), 80, 2);
        EXPECT_NEAR(centre.green(), 88, 2);
        EXPECT_NEAR(centre.blue(), 104, 2);
        for (QPoint corner : {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                              QPoint(size.width() - 1, size.height() - 1)}) {
            QColor c = img.pixelColor(corner);
            EXPECT_LE(c.red() + c.green() + c.blue(), 6) << corner.x() << "," << corner.y();
        }
        // Halfway to a corner: halfway between the two colours.
        QColor mid = img.pixelColor(size.width() / 4, size.height() / 4);
        EXPECT_NEAR(mid.blue(), 52, 4);
    }
}

TEST(NavItem, HoldsItsNode) {
    Ref<ZVDNode> node = ZVDNode::init();
    {
        ZVDNavItem item;
        item.setNode(node);
        EXPECT_EQ(item.node(), node);
        item.setNode(nullptr);
        EXPECT_FALSE(item.node());
    }
}
