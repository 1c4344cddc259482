// Drill-down and file preview: row and slice taps, the 0.25-second timer and
// its lock, the return to a screen, the preview chain, and the keyboard.
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "ScreenSupport.h"
#include "platform/desktop/DocumentPreview.h"
#include "platform/uikit/UIDocumentInteractionController.h"
#include "support/TempTree.h"

using namespace screens;

namespace {

NSIndexPath row(long r) {
    return NSIndexPath::indexPathForRow(r, 0);
}

// Clicks the middle of a row as the user would (scrolling it into view first).
void clickRow(UITableView* table, long r) {
    table->scrollToRowAtIndexPath(row(r), UITableViewScrollPositionNone, false);
    QRect rect = table->rectForRowAtIndexPath(row(r));
    QPoint at(rect.center().x(), rect.center().y() - table->verticalScrollBar()->value());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// The same click as the window system delivers it, to the window: what a
// modal window blocks never reaches the row.
void clickRowInWindow(UITableView* table, long r) {
    table->scrollToRowAtIndexPath(row(r), UITableViewScrollPositionNone, false);
    QRect rect = table->rectForRowAtIndexPath(row(r));
    QPoint at = table->viewport()->mapTo(
        table->window(), QPoint(rect.center().x(), rect.center().y() - table->verticalScrollBar()->value()));
    QTest::mouseClick(table->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

void clickSlice(PieChartView* chart, size_t i) {
    QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, chart->pointInSlice(i).toPoint());
}

void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(w, k, m);
}

class DrillDown : public ScreenTest {
protected:
    void TearDown() override {
        UIDocumentInteractionController::setDesktopLocationsForTesting(std::nullopt);
        ScreenTest::TearDown();
    }
    ZVDViewController* top() const { return qobject_cast<ZVDViewController*>(nav()->topViewController()); }
    bool locked(ZVDViewController* vc) const {
        return !isUserInteractionEnabled(vc->tableView()) && !isUserInteractionEnabled(vc->chart()) &&
               !isUserInteractionEnabled(nav()->navigationBar());
    }
    bool unlocked(ZVDViewController* vc) const {
        return isUserInteractionEnabled(vc->tableView()) && isUserInteractionEnabled(vc->chart()) &&
               isUserInteractionEnabled(nav()->navigationBar());
    }
    // Waits for the push (or pop) to have ended in viewDidAppear:.
    void settle() {
        waitFor([this] { return !nav()->isTransitioning(); }, 3000);
        spin(5);
    }
};

} // namespace

struct TapCase {
    size_t children;
    long row;
    size_t slice;
};

class DrillDownRow : public DrillDown, public ::testing::WithParamInterface<TapCase> {};

TEST_P(DrillDownRow, PullsOutTheSliceAndPushesTheChildAfterAQuarterSecond) {
    TapCase c = GetParam();
    ZVDViewController* vc = showScreen(rootWithChildren(c.children));
    ASSERT_NE(vc, nullptr);
    Ref<ZVDNode> tapped = vc->currentNodes().at(size_t(c.row));
    QElapsedTimer clock;
    clock.start();
    clickRow(vc->tableView(), c.row);
    EXPECT_EQ(vc->tableView()->indexPathForSelectedRow(), row(c.row));
    EXPECT_EQ(vc->lastPath(), row(c.row));
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(vc->chart()->isSliceSelected(i), i == c.slice) << i;
    EXPECT_TRUE(locked(vc));
    EXPECT_EQ(nav()->viewControllers().size(), 1u);

    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
    EXPECT_GE(clock.elapsed(), 240);
    EXPECT_LT(clock.elapsed(), 1500); // generous: a loaded machine delays timers
    ZVDViewController* child = top();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->currentPath()->back(), tapped);
    EXPECT_EQ(child->currentPath()->size(), 2u);
    EXPECT_TRUE(unlocked(vc));
    settle();

    // Back: the row and the slice that led away are put back.
    nav()->popViewControllerAnimated(true);
    settle();
    EXPECT_EQ(top(), vc);
    EXPECT_FALSE(vc->tableView()->indexPathForSelectedRow().has_value());
    EXPECT_FALSE(vc->chart()->isSliceSelected(c.slice));
    EXPECT_FALSE(vc->lastPath().has_value());
}

INSTANTIATE_TEST_SUITE_P(Children, DrillDownRow,
                         ::testing::Values(TapCase{8, 3, 3}, TapCase{8, 7, 7}, TapCase{9, 8, 8},
                                           TapCase{20, 15, 8}),
                         [](const auto& caseInfo) {
                             return "Of" + std::to_string(caseInfo.param.children) + "Row" +
                                    std::to_string(caseInfo.param.row);
                         });

TEST_F(DrillDown, ASecondTapDuringTheTimerPushesNothingMore) {
    ZVDViewController* vc = showScreen(rootWithChildren(20));
    ASSERT_NE(vc, nullptr);
    clickRow(vc->tableView(), 2);
    // Clicks, slice taps and keys during the quarter second are ignored.
    clickRow(vc->tableView(), 5);
    clickSlice(vc->chart(), 4);
    key(vc->tableView(), Qt::Key_Down);
    key(vc->tableView(), Qt::Key_Return);
    EXPECT_EQ(vc->lastPath(), row(2));
    EXPECT_EQ(vc->tableView()->indexPathForSelectedRow(), row(2));
    EXPECT_FALSE(vc->chart()->isSliceSelected(4));
    spin(700);
    settle();
    ASSERT_EQ(nav()->viewControllers().size(), 2u);
    EXPECT_EQ(top()->currentPath()->back(), vc->currentNodes()[2]);
}

TEST_F(DrillDown, ClicksAndReturnDuringTheSlideChangeNothing) {
    ZVDViewController* vc = showScreen(rootWithChildren(20));
    ASSERT_NE(vc, nullptr);
    clickRow(vc->tableView(), 2);
    ASSERT_TRUE(waitFor([&] { return nav()->isTransitioning(); }, 2000));
    // Both screens are in view while the child slides in; the first one's
    // row is still selected.
    ZVDViewController* child = top();
    clickRow(vc->tableView(), 5);
    key(vc->tableView(), Qt::Key_Return);
    key(child->tableView(), Qt::Key_Down);
    key(child->tableView(), Qt::Key_Return);
    EXPECT_TRUE(nav()->isTransitioning()); // all of it within the slide
    settle();
    spin(400);
    ASSERT_EQ(nav()->viewControllers().size(), 2u);
    EXPECT_EQ(top(), child);
    EXPECT_EQ(*child->currentPath(), (NodePath{vc->root(), vc->currentNodes()[2]}));
    EXPECT_FALSE(child->tableView()->indexPathForSelectedRow().has_value());

    // The way back likewise.
    nav()->popViewControllerAnimated(true);
    ASSERT_TRUE(nav()->isTransitioning());
    clickRow(vc->tableView(), 4);
    key(vc->tableView(), Qt::Key_Return);
    settle();
    spin(400);
    EXPECT_EQ(nav()->viewControllers().size(), 1u);
    EXPECT_FALSE(vc->lastPath().has_value());
    // Once the slide is over the screen takes input again.
    clickRow(vc->tableView(), 4);
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
    EXPECT_EQ(top()->currentPath()->back(), vc->currentNodes()[4]);
    settle();
}

TEST_F(DrillDown, SliceTapsSelectTheRowThemselvesAndNeverTheSlice) {
    ZVDViewController* vc = showScreen(rootWithChildren(20));
    ASSERT_NE(vc, nullptr);
    spin(600); // the chart's first animation
    // The remainder slice does nothing.
    EXPECT_FALSE(vc->willSelectSliceAtIndex(vc->chart(), 8));
    clickSlice(vc->chart(), 8);
    EXPECT_FALSE(vc->tableView()->indexPathForSelectedRow().has_value());
    EXPECT_FALSE(vc->chart()->isSliceSelected(8));
    // In editing mode slice taps do nothing.
    vc->tableView()->setEditing(true, false);
    clickSlice(vc->chart(), 1);
    EXPECT_FALSE(vc->tableView()->indexPathForSelectedRow().has_value());
    vc->tableView()->setEditing(false, false);
    spin(300);
    EXPECT_EQ(nav()->viewControllers().size(), 1u);

    // A slice tap: the answer is no, the row is selected and tapped, the
    // slice pulled out by the row tap (not recorded as the view's selection).
    clickSlice(vc->chart(), 3);
    EXPECT_EQ(vc->tableView()->indexPathForSelectedRow(), row(3));
    EXPECT_TRUE(vc->chart()->isSliceSelected(3));
    EXPECT_EQ(vc->chart()->recordedSelection(), -1);
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
    EXPECT_EQ(top()->currentPath()->back(), vc->currentNodes()[3]);
}

TEST_F(DrillDown, NothingIsSelectedWhileTheScanRuns) {
    ZVDViewController* vc = showScreen(rootWithChildren(5));
    ASSERT_NE(vc, nullptr);
    vc->setDoneScan(false);
    EXPECT_FALSE(vc->willSelectRowAtIndexPath(vc->tableView(), row(1)).has_value());
    clickRow(vc->tableView(), 1);
    clickSlice(vc->chart(), 1);
    key(vc->tableView(), Qt::Key_Down);
    key(vc->tableView(), Qt::Key_Return);
    EXPECT_FALSE(vc->willSelectSliceAtIndex(vc->chart(), 1));
    EXPECT_FALSE(vc->tableView()->indexPathForSelectedRow().has_value());
    EXPECT_FALSE(vc->lastPath().has_value());
    for (size_t i = 0; i < 9; ++i)
        EXPECT_FALSE(vc->chart()->isSliceSelected(i));
    spin(400);
    EXPECT_EQ(nav()->viewControllers().size(), 1u);
    vc->setDoneScan(true);
}

TEST_F(DrillDown, KeyboardMovesTheSelectionTapsAndGoesBack) {
    ZVDViewController* vc = showScreen(rootWithChildren(4));
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    key(table, Qt::Key_Down);
    EXPECT_EQ(table->indexPathForSelectedRow(), row(0));
    key(table, Qt::Key_Down);
    key(table, Qt::Key_Down);
    key(table, Qt::Key_Up);
    EXPECT_EQ(table->indexPathForSelectedRow(), row(1));
    key(table, Qt::Key_End);
    EXPECT_EQ(table->indexPathForSelectedRow(), row(3));
    key(table, Qt::Key_Down); // stays on the last row
    EXPECT_EQ(table->indexPathForSelectedRow(), row(3));
    key(table, Qt::Key_Home);
    key(table, Qt::Key_Down);
    key(table, Qt::Key_Return);
    EXPECT_TRUE(vc->chart()->isSliceSelected(1));
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
    settle();
    ZVDViewController* child = top();
    EXPECT_EQ(child->currentPath()->back(), vc->currentNodes()[1]);
    // Backspace goes back; on the first screen it does nothing.
    key(child->tableView(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(top(), vc);
    EXPECT_FALSE(vc->chart()->isSliceSelected(1));
    // Alt+Left too; while the bar is locked it does not.
    key(table, Qt::Key_Return); // nothing selected now: nothing happens
    EXPECT_EQ(nav()->viewControllers().size(), 1u);
    key(table, Qt::Key_Down);
    EXPECT_EQ(table->indexPathForSelectedRow(), row(1)); // where the keyboard was
    key(table, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
    settle();
    setUserInteractionEnabled(nav()->navigationBar(), false);
    key(top()->tableView(), Qt::Key_Left, Qt::AltModifier);
    settle();
    EXPECT_EQ(nav()->viewControllers().size(), 2u);
    setUserInteractionEnabled(nav()->navigationBar(), true);
    key(top()->tableView(), Qt::Key_Left, Qt::AltModifier);
    settle();
    EXPECT_EQ(top(), vc);
    key(table, Qt::Key_Backspace);
    settle();
    EXPECT_EQ(top(), vc);
}

// Files: a tree on disk for the document interaction controller.
class FileRows : public DrillDown {
protected:
    void SetUp() override {
        DrillDown::SetUp();
        ASSERT_TRUE(foundation::setDeviceRoot(tree_.root()));
        tree_.write("/notes/readme.txt", "hello, world\n");
        tree_.write("/docs/report.pdf",
                    "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
        tree_.write("/data/blob.bin",
                    std::string("\x00\x01\x02\xff\xfe\x00\x10", 7) + std::string(200, '\0'));
        // One application for PDF files, none for anything else.
        tree_.write(
            "/desktop/data/applications/viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %f\nMimeType=application/pdf;\n");
        tree_.dir("/desktop/config");
        desktop::DesktopLocations locations;
        locations.configDirs = {QString::fromStdString(tree_.host("/desktop/config"))};
        locations.dataDirs = {QString::fromStdString(tree_.host("/desktop/data"))};
        UIDocumentInteractionController::setDesktopLocationsForTesting(locations);
        root_ = ZVDNode::init();
        root_->setName("Disk");
        addFile(*root_, "Text/readme.txt", 13, "/notes/readme.txt");
        addFile(*root_, "Files/report.pdf", 60, "/docs/report.pdf");
        addFile(*root_, "Files/blob.bin", 207, "/data/blob.bin");
        addFile(*root_, "Files/gone.txt", 50, "/data/gone.txt");
        addFile(*root_, "Files/folder/inner", 5);
    }
    ZVDViewController* filesScreen() {
        Ref<ZVDNode> files(root_->child("Files"));
        return showScreen(root_, NodePath{root_, files});
    }
    long rowOf(ZVDViewController* vc, const std::string& name) {
        auto nodes = vc->currentNodes();
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->name() == name) return long(i);
        return -1;
    }
    TempTree tree_;
    Ref<ZVDNode> root_;
};

TEST_F(FileRows, AFileOpensThePreviewAndItsEndClearsTheRow) {
    Ref<ZVDNode> text(root_->child("Text"));
    ZVDViewController* vc = showScreen(root_, NodePath{root_, text});
    ASSERT_NE(vc, nullptr);
    clickRow(vc->tableView(), 0);
    UIDocumentInteractionController* dic = vc->documentController();
    ASSERT_NE(dic, nullptr);
    EXPECT_EQ(dic->URL(), QUrl::fromLocalFile(QString::fromStdString(tree_.host("/notes/readme.txt"))));
    ASSERT_NE(dic->presentedPreview(), nullptr);
    EXPECT_EQ(dic->presentedPreview()->kind(), desktop::DocumentPreview::Kind::Text);
    EXPECT_EQ(vc->lastPath(), row(0));
    // No slice, no timer, no lock.
    for (size_t i = 0; i < 9; ++i)
        EXPECT_FALSE(vc->chart()->isSliceSelected(i));
    EXPECT_TRUE(unlocked(vc));
    spin(400);
    EXPECT_EQ(nav()->viewControllers().size(), 1u);
    dic->dismissPreviewAnimated(false);
    spin(5);
    EXPECT_FALSE(vc->tableView()->indexPathForSelectedRow().has_value());
    EXPECT_FALSE(vc->lastPath().has_value());
}

TEST_F(FileRows, EachStepOfTheFallbackChain) {
    ZVDViewController* vc = filesScreen();
    ASSERT_NE(vc, nullptr);
    // No preview for a PDF here: the Open-In menu with its one application.
    clickRow(vc->tableView(), rowOf(vc, "report.pdf"));
    UIDocumentInteractionController* dic = vc->documentController();
    ASSERT_NE(dic, nullptr);
    EXPECT_EQ(dic->presentedPreview(), nullptr);
    ASSERT_NE(dic->presentedMenu(), nullptr);
    EXPECT_EQ(dic->presentedMenu()->objectName(), QStringLiteral("OpenInMenu"));
    dic->dismissMenuAnimated(false);
    spin(5);
    EXPECT_FALSE(vc->lastPath().has_value());
    EXPECT_FALSE(vc->tableView()->indexPathForSelectedRow().has_value());

    // No application for the binary file: the options menu.
    clickRow(vc->tableView(), rowOf(vc, "blob.bin"));
    dic = vc->documentController();
    ASSERT_NE(dic, nullptr);
    ASSERT_NE(dic->presentedMenu(), nullptr);
    EXPECT_EQ(dic->presentedMenu()->objectName(), QStringLiteral("OptionsMenu"));
    dic->dismissMenuAnimated(false);
    spin(5);
    EXPECT_FALSE(vc->lastPath().has_value());

    // A file that vanished since the scan: nothing can be shown, nothing
    // blocks, the row stays selected until the screen is shown again.
    long gone = rowOf(vc, "gone.txt");
    clickRow(vc->tableView(), gone);
    EXPECT_EQ(vc->documentController(), nullptr);
    EXPECT_EQ(vc->tableView()->indexPathForSelectedRow(), row(gone));
    EXPECT_EQ(vc->lastPath(), row(gone));
    EXPECT_TRUE(unlocked(vc));
    // The folder row still drills down.
    clickRow(vc->tableView(), rowOf(vc, "folder"));
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
}

TEST_F(FileRows, ThePreviewAndTheMenusHoldTheScreenUntilTheirEndIsReported) {
    addFile(*root_, "Files/notes.txt", 13, "/notes/readme.txt");
    ZVDViewController* vc = filesScreen();
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    const long notes = rowOf(vc, "notes.txt"), folder = rowOf(vc, "folder"), pdf = rowOf(vc, "report.pdf");
    auto nothingOpened = [&] {
        spin(400);
        EXPECT_EQ(nav()->viewControllers().size(), 1u);
        for (size_t i = 0; i < 9; ++i)
            EXPECT_FALSE(vc->chart()->isSliceSelected(i)) << i;
    };

    // The preview is modal to the window: a click on a folder row meanwhile
    // does nothing, and its end clears the row that opened it.
    clickRow(table, notes);
    ASSERT_NE(vc->documentController(), nullptr);
    desktop::DocumentPreview* preview = vc->documentController()->presentedPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(waitFor([&] { return QApplication::activeModalWidget() == preview; }, 2000));
    clickRowInWindow(table, folder);
    nothingOpened();
    EXPECT_EQ(vc->lastPath(), row(notes));
    vc->documentController()->dismissPreviewAnimated(false);
    spin(5);
    EXPECT_FALSE(vc->lastPath().has_value());
    EXPECT_FALSE(table->indexPathForSelectedRow().has_value());

    // A menu closed by the user: input that comes before its dismissal is
    // reported is not taken, so the report clears the right row.
    clickRow(table, pdf);
    ASSERT_NE(vc->documentController(), nullptr);
    QMenu* menu = vc->documentController()->presentedMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->testAttribute(Qt::WA_NoMouseReplay));
    menu->hide();
    clickRow(table, folder);
    nothingOpened();
    EXPECT_FALSE(vc->lastPath().has_value());
    EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
    EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
    // Then the screen is the user's again.
    clickRow(table, folder);
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
}

TEST_F(FileRows, ARowWithAFilenameAndChildrenOpensThePreview) {
    // A leaf that later received children keeps its filename.
    addFile(*root_, "Text/readme.txt/extra", 7);
    Ref<ZVDNode> text(root_->child("Text"));
    ZVDViewController* vc = showScreen(root_, NodePath{root_, text});
    ASSERT_NE(vc, nullptr);
    Ref<ZVDNode> readme = vc->currentNodes().at(0);
    ASSERT_TRUE(readme->hasFilename());
    ASSERT_EQ(readme->childCount(), 1u);
    clickRow(vc->tableView(), 0);
    ASSERT_NE(vc->documentController(), nullptr);
    EXPECT_NE(vc->documentController()->presentedPreview(), nullptr);
    spin(400);
    EXPECT_EQ(nav()->viewControllers().size(), 1u);
    vc->documentController()->dismissPreviewAnimated(false);
    spin(5);
}

TEST_F(FileRows, ThePreviewIsPresentedFromTheScreen) {
    Ref<ZVDNode> text(root_->child("Text"));
    ZVDViewController* vc = showScreen(root_, NodePath{root_, text});
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc->documentInteractionControllerViewControllerForPreview(nullptr), vc->view());
}
