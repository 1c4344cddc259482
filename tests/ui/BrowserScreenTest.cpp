// The browser screen as a display: storyboards, loading, the table and pie
// chart answers in both modes, subtitles, and what bad input gets.
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QScrollBar>

#include "ScreenSupport.h"
#include "model/SizeText.h"
#include "platform/uikit/UIStoryboard.h"
#include "ui/UINavigationItem+Subtitle.h"
#include "ui/ZVDTableViewCell.h"

using namespace screens;

namespace {

QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A root whose children grow with their creation index: child i ("C<i>") has
// (i + 1) KiB, so creation order and size order are opposite.
Ref<ZVDNode> growingRoot(size_t n) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    for (size_t i = 0; i < n; ++i)
        addFile(*root, "C" + std::to_string(i) + "/f", (i + 1) * 1024);
    return root;
}

} // namespace

class Storyboard : public ScreenTest {};

TEST_F(Storyboard, ChosenByIdiomWithOutletsConnected) {
    struct Case {
        UIUserInterfaceIdiom idiom;
        bool sideBySide;
    };
    for (Case c : {Case{UIUserInterfaceIdiomPad, true}, Case{UIUserInterfaceIdiomPhone, false}}) {
        UIDevice::currentDevice().setUserInterfaceIdiom(c.idiom);
        ZVDViewController* vc = ZVDViewController::controller();
        ASSERT_NE(vc, nullptr);
        // Woken from the storyboard: no disk size, no node path, not scanned.
        EXPECT_EQ(vc->diskSize(), 0u);
        EXPECT_FALSE(vc->currentPath().has_value());
        EXPECT_FALSE(vc->doneScan());
        EXPECT_FALSE(vc->isViewLoaded());
        EXPECT_TRUE(vc->navigationItem()->inherits("ZVDNavItem"));
        vc->setDoneScan(true); // no scan from this test
        vc->setRoot(rootWithChildren(2));
        vc->setCurrentPath(NodePath{vc->root()});
        showInWindow(vc);
        ASSERT_NE(vc->tableView(), nullptr);
        ASSERT_NE(vc->chart(), nullptr);
        QRect chart = vc->chart()->mapTo(vc->view(), QPoint(0, 0)).isNull()
                          ? vc->chart()->geometry()
                          : QRect(vc->chart()->mapTo(vc->view(), QPoint(0, 0)), vc->chart()->size());
        QRect table(vc->tableView()->mapTo(vc->view(), QPoint(0, 0)), vc->tableView()->size());
        if (c.sideBySide) {
            EXPECT_LE(chart.right(), table.left());
            EXPECT_EQ(window()->size(), QSize(1024, 768));
        } else {
            EXPECT_LE(chart.bottom(), table.top());
            EXPECT_EQ(window()->size(), QSize(390, 844));
        }
        EXPECT_EQ(vc->chart()->showLabel(), c.idiom == UIUserInterfaceIdiomPad);
        EXPECT_FALSE(vc->chart()->showPercentage());
        EXPECT_EQ(vc->chart()->animationSpeed(), 0.5);
    }
    EXPECT_EQ(UIStoryboard::storyboardWithName(QStringLiteral("Main_Watch")), nullptr);
    EXPECT_EQ(UIStoryboard::storyboardWithName(QStringLiteral("Main_iPad"))
                  ->instantiateViewControllerWithIdentifier(QStringLiteral("Other")),
              nullptr);
}

class ScreenAnswers : public ScreenTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ScreenAnswers, AfterTheScan) {
    size_t n = GetParam();
    Ref<ZVDNode> root = growingRoot(n);
    ZVDViewController* vc = showScreen(root);
    ASSERT_NE(vc, nullptr);
    std::vector<Ref<ZVDNode>> nodes = vc->currentNodes();
    ASSERT_EQ(nodes.size(), n);
    // Children by size, largest first.
    for (size_t i = 1; i < n; ++i)
        EXPECT_GE(nodes[i - 1]->size(), nodes[i]->size());
    PieChartView* chart = vc->chart();
    ASSERT_EQ(vc->numberOfSlicesInPieChart(chart), 9u);
    ASSERT_EQ(chart->slices().size(), 9u);
    uint64_t remainder = 0;
    for (size_t j = 8; j < n; ++j)
        remainder += nodes[j]->size();
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        double value = i < 8 ? (i < n ? double(nodes[i]->size()) : 0.0) : double(remainder);
        QString text = (i < 8 && i < n) ? q(nodes[i]->name()) : QString();
        EXPECT_EQ(vc->valueForSliceAtIndex(chart, i), value);
        EXPECT_EQ(vc->textForSliceAtIndex(chart, i), text);
        EXPECT_EQ(vc->colorForSliceAtIndex(chart, i),
                  ZVDViewController::colorByPaletteIndex(i < 8 ? int64_t(i) : -1));
        // What the view read during its reload.
        EXPECT_EQ(chart->slices()[i].value, value);
        EXPECT_EQ(chart->slices()[i].text, text);
    }
    UITableView* table = vc->tableView();
    EXPECT_EQ(vc->numberOfRowsInSection(table, 0), long(n));
    EXPECT_EQ(table->numberOfRowsInSection(0), long(n));
    for (size_t r = 0; r < n; ++r) {
        SCOPED_TRACE(r);
        auto* cell = dynamic_cast<ZVDTableViewCell*>(
            vc->cellForRowAtIndexPath(table, NSIndexPath::indexPathForRow(long(r), 0)));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->reuseIdentifier(), QStringLiteral("MainTableViewCellID"));
        EXPECT_EQ(cell->textLabel()->text(), q(nodes[r]->name()));
        EXPECT_EQ(cell->detailTextLabel()->text(), q(sizeText(nodes[r]->size())));
        EXPECT_EQ(cell->nodeColor(), ZVDViewController::colorByPaletteIndex(r < 8 ? int64_t(r) : -1));
        delete cell;
    }
    // Loaded as a scanned screen: title and the node's size text; a refresh
    // of the root's screen gives the "used out of" line.
    EXPECT_EQ(vc->navigationItem()->title(), QStringLiteral("Disk"));
    EXPECT_EQ(Subtitle::subtitle(vc->navigationItem()), q(sizeText(root->size())));
    vc->setDiskSize(5 * 1024 * 1024);
    vc->updateData();
    EXPECT_EQ(Subtitle::subtitle(vc->navigationItem()),
              q(sizeText(root->size())) + QStringLiteral(" used out of 5 MB"));
}

TEST_P(ScreenAnswers, WhileScanning) {
    size_t n = GetParam();
    Ref<ZVDNode> root = growingRoot(n);
    ZVDViewController* vc = showScreen(root);
    ASSERT_NE(vc, nullptr);
    vc->setDoneScan(false);
    root->setSort(false);
    vc->updateData();
    PieChartView* chart = vc->chart();
    ASSERT_EQ(vc->numberOfSlicesInPieChart(chart), 24u);
    ASSERT_EQ(chart->slices().size(), 24u);
    // The pie read the children in creation order ...
    for (size_t i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chart->slices()[i].value, i < n ? double((i + 1) * 1024) : 0.0);
        EXPECT_EQ(chart->slices()[i].text, i < n ? QStringLiteral("C%1").arg(i) : QString());
    }
    // ... and the table lists them by size, each badge the colour of its node's slice.
    std::vector<Ref<ZVDNode>> nodes = vc->currentNodes();
    ASSERT_EQ(nodes.size(), n);
    for (size_t r = 0; r < n; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(nodes[r]->name(), "C" + std::to_string(n - 1 - r));
        EXPECT_EQ(vc->valueForSliceAtIndex(chart, r), double(nodes[r]->size()));
        EXPECT_EQ(vc->textForSliceAtIndex(chart, r), q(nodes[r]->name()));
        EXPECT_EQ(vc->colorForSliceAtIndex(chart, r), chart->slices()[nodes[r]->index()].color);
    }
    for (size_t i = n; i < 24; ++i) {
        EXPECT_EQ(vc->valueForSliceAtIndex(chart, i), 0.0);
        EXPECT_EQ(vc->textForSliceAtIndex(chart, i), QString());
    }
    vc->setDoneScan(true);
}

INSTANTIATE_TEST_SUITE_P(Children, ScreenAnswers,
                         ::testing::Values(size_t(0), size_t(8), size_t(9), size_t(20)),
                         [](const auto& caseInfo) { return "Of" + std::to_string(caseInfo.param); });

class BrowserScreen : public ScreenTest {};

TEST_F(BrowserScreen, ChildScreenSharesTheRootAndShowsItsNode) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, "Applications/Notes/Notes.app/Notes", 3000);
    addFile(*root, "Applications/Notes/Info.plist", 1000);
    addFile(*root, "Applications/Maps/Maps", 2000);
    ZVDViewController* parent = showScreen(root);
    ASSERT_NE(parent, nullptr);
    Ref<ZVDNode> apps(root->child("Applications"));
    ZVDViewController* child = parent->controllerWithNode(apps);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->doneScan());
    EXPECT_EQ(child->root(), root);
    EXPECT_EQ(*child->currentPath(), (NodePath{root, apps}));
    EXPECT_FALSE(child->isViewLoaded());
    nav()->pushViewController(child, false);
    EXPECT_EQ(child->navigationItem()->title(), QStringLiteral("Applications"));
    EXPECT_EQ(Subtitle::subtitle(child->navigationItem()), q(sizeText(6000)));
    ASSERT_EQ(child->currentNodes().size(), 2u);
    EXPECT_EQ(child->currentNodes()[0]->name(), "Notes");
    // The parent's path is unchanged.
    EXPECT_EQ(*parent->currentPath(), NodePath{root});
}

TEST_F(BrowserScreen, EmptyNodeGivesAnEmptyTableAndZeroSlices) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    ZVDViewController* vc = showScreen(root);
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_TRUE(vc->tableView()->visibleCells().empty());
    ASSERT_EQ(vc->chart()->slices().size(), 9u);
    for (const auto& s : vc->chart()->slices()) {
        EXPECT_EQ(s.value, 0.0);
        EXPECT_TRUE(s.text.isEmpty());
    }
    spin(600);
    vc->chart()->repaint();
    EXPECT_TRUE(vc->chart()->drawnLabels().empty());
}

TEST_F(BrowserScreen, LabelsOnPadOnlyAndNeverOnTheRemainderSlice) {
    for (UIUserInterfaceIdiom idiom : {UIUserInterfaceIdiomPad, UIUserInterfaceIdiomPhone}) {
        UIDevice::currentDevice().setUserInterfaceIdiom(idiom);
        Ref<ZVDNode> root = ZVDNode::init();
        root->setName("Disk");
        for (int i = 0; i < 12; ++i)
            addFile(*root, "Category" + std::to_string(i) + "/f", i < 3 ? 100000 : 30000);
        ZVDViewController* vc = showScreen(root);
        ASSERT_NE(vc, nullptr);
        spin(700);
        vc->chart()->repaint();
        const auto& labels = vc->chart()->drawnLabels();
        if (idiom == UIUserInterfaceIdiomPhone) {
            EXPECT_TRUE(labels.empty());
            continue;
        }
        EXPECT_FALSE(labels.empty());
        for (const auto& [slice, text] : labels) {
            EXPECT_LT(slice, 8u);
            EXPECT_EQ(text, q(vc->currentNodes()[slice]->name()));
        }
    }
}

TEST_F(BrowserScreen, PieAnimatesFromOldToNewAnglesAndReloadsOnFrameChanges) {
    Ref<ZVDNode> root = rootWithChildren(2);
    ZVDViewController* vc = showScreen(root);
    ASSERT_NE(vc, nullptr);
    PieChartView* chart = vc->chart();
    spin(600);
    ASSERT_FALSE(chart->isAnimating());
    double before = chart->slices()[0].endAngle;
    // The second child grows past the first: slice 0 (now that child) grows.
    addFile(*root, "C1/g", 200 * 1024);
    QElapsedTimer clock;
    clock.start();
    vc->updateData();
    EXPECT_TRUE(chart->isAnimating());
    double target = chart->slices()[0].toEnd;
    EXPECT_GT(target, before + 0.2);
    EXPECT_DOUBLE_EQ(chart->slices()[0].fromEnd, before);
    waitFor([&] { return clock.elapsed() >= 250; });
    double mid = chart->slices()[0].endAngle;
    EXPECT_GT(mid, before);
    EXPECT_LT(mid, target);
    ASSERT_TRUE(waitFor([&] { return !chart->isAnimating(); }, 2000));
    EXPECT_GE(clock.elapsed(), 480);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_DOUBLE_EQ(chart->slices()[0].endAngle, target);

    size_t reloads = chart->reloadCount();
    chart->resize(chart->width() - 10, chart->height() - 10);
    EXPECT_EQ(chart->reloadCount(), reloads + 1);
}

TEST_F(BrowserScreen, HundredThousandChildrenMakeOnlyTheCellsInView) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    for (int i = 0; i < 100000; ++i)
        addFile(*root, "Big/" + std::to_string(100000 + i), uint64_t(i + 1));
    Ref<ZVDNode> big(root->child("Big"));
    ZVDViewController* vc = showScreen(root, NodePath{root, big});
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    EXPECT_EQ(table->numberOfRowsInSection(0), 100000);
    size_t inView = size_t(table->viewport()->height() / table->rowHeight()) + 2;
    EXPECT_LE(table->cellsCreated(), inView);
    EXPECT_LE(table->visibleCells().size(), inView);
    // Scrolling reuses the cells.
    for (int step = 0; step < 50; ++step)
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() * step / 49);
    EXPECT_LE(table->cellsCreated(), inView + 2);
    auto rows = table->indexPathsForVisibleRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().row, 99999);
    auto* last = table->cellForRowAtIndexPath(rows.back());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->textLabel()->text(), QStringLiteral("100000")); // the smallest
}

TEST_F(BrowserScreen, BadNamesShowReplacementCharactersAndLongNamesAreElided) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, std::string("bad\xff\xfename/f"), 2000);
    addFile(*root, std::string(400, 'n') + "/f", 1000);
    ZVDViewController* vc = showScreen(root);
    ASSERT_NE(vc, nullptr);
    spin(1);
    auto* bad = vc->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->textLabel()->text().contains(QChar(0xFFFD)));
    EXPECT_TRUE(bad->textLabel()->text().startsWith(QStringLiteral("bad")));
    auto* longRow = vc->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0));
    ASSERT_NE(longRow, nullptr);
    QString shown = longRow->textLabel()->displayedLines().value(0);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_LT(shown.size(), 400);
    EXPECT_LE(longRow->textLabel()->geometry().right(), longRow->accessoryView()->geometry().left());
}
