// What a desktop user reaches for beyond taps: tooltips, the rows' context
// menu, menus hanging from the row or slice they belong to, the mouse's back
// button, the keyboard's focus frame, type-ahead, the closing keys and the
// platform palette.
#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <unistd.h>

#include "ScreenSupport.h"
#include "app/ZVDAppDelegate.h"
#include "model/SizeText.h"
#include "platform/desktop/DocumentPreview.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIDocumentInteractionController.h"
#include "support/TempTree.h"
#include "ui/UINavigationItem+Subtitle.h"
#include "ui/ZVDTableViewCell.h"

using namespace screens;

namespace {

NSIndexPath row(long r) {
    return NSIndexPath::indexPathForRow(r, 0);
}

QPoint rowCentre(UITableView* table, long r) {
    table->scrollToRowAtIndexPath(row(r), UITableViewScrollPositionNone, false);
    return table->viewportRectForRow(r).center();
}

void clickRow(UITableView* table, long r) {
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(table, r));
}

// A right click as the window system delivers it: the press, then the
// context menu event at the same place.
void rightClickRow(UITableView* table, long r) {
    QPoint at = rowCentre(table, r);
    QWidget* target = table->viewport()->childAt(at);
    if (!target) target = table->viewport();
    QPoint local = target->mapFrom(table->viewport(), at);
    QTest::mousePress(target, Qt::RightButton, Qt::NoModifier, local);
    QTest::mouseRelease(target, Qt::RightButton, Qt::NoModifier, local);
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
    QApplication::sendEvent(target, &event);
}

// The text a tooltip event on a widget would show, as the widget answers it.
QString toolTipAt(QWidget* w, QPoint at) {
    QToolTip::hideText();
    waitFor([] { return !QToolTip::isVisible(); }, 2000);
    QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QAction* action(QMenu* menu, const char* name) {
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String(name)) return a;
    return nullptr;
}

QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) out << a->text();
    return out;
}

class Desktop : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        palette_ = QApplication::palette();
        ASSERT_TRUE(foundation::setDeviceRoot(tree_.root()));
        foundation::setDecimalMarkOverride(".");
        tree_.write("/notes/readme.txt", "hello, world\n");
        tree_.write("/docs/report.pdf",
                    "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
        tree_.write("/tones/Tones", "ring ring\n");
        // One application for PDF files, one for folders.
        tree_.write(
            "/desktop/data/applications/viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %f\nMimeType=application/pdf;\n");
        tree_.write(
            "/desktop/data/applications/files.desktop",
            "[Desktop Entry]\nType=Application\nName=Files\nExec=/bin/true %f\nMimeType=inode/directory;\n");
        tree_.dir("/desktop/config");
        desktop::DesktopLocations locations;
        locations.configDirs = {q(tree_.host("/desktop/config"))};
        locations.dataDirs = {q(tree_.host("/desktop/data"))};
        UIDocumentInteractionController::setDesktopLocationsForTesting(locations);

        // Files: report.pdf 6000, Tones 3000 (a file with a child "Loud" of
        // 500), readme.txt 400, folder/ two files of 50.
        root_ = ZVDNode::init();
        root_->setName("Disk");
        addFile(*root_, "Files/report.pdf", 6000, "/docs/report.pdf");
        addFile(*root_, "Files/Tones", 3000, "/tones/Tones");
        addFile(*root_, "Files/Tones/Loud", 500);
        addFile(*root_, "Files/readme.txt", 400, "/notes/readme.txt");
        addFile(*root_, "Files/folder/a", 50);
        addFile(*root_, "Files/folder/b", 50);
        addFile(*root_, "Logs/system.log", 9000);
    }
    void TearDown() override {
        UIDocumentInteractionController::setDesktopLocationsForTesting(std::nullopt);
        foundation::setDecimalMarkOverride("");
        QApplication::setPalette(palette_);
        ScreenTest::TearDown();
    }
    ZVDViewController* filesScreen() {
        Ref<ZVDNode> files(root_->child("Files"));
        ZVDViewController* vc = showScreen(root_, NodePath{root_, files});
        spin(600); // the chart's first animation
        return vc;
    }
    long rowOf(ZVDViewController* vc, const std::string& name) {
        auto nodes = vc->currentNodes();
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->name() == name) return long(i);
        return -1;
    }
    ZVDViewController* top() const { return qobject_cast<ZVDViewController*>(nav()->topViewController()); }
    void settle() {
        waitFor([this] { return !nav()->isTransitioning(); }, 3000);
        spin(5);
    }
    TempTree tree_;
    Ref<ZVDNode> root_;
    QPalette palette_;
};

} // namespace

TEST_F(Desktop, TooltipsNameTheSizeTheShareAndTheFilesBelow) {
    ZVDViewController* vc = filesScreen();
    ASSERT_NE(vc, nullptr);
    // Files holds 10000 bytes in 6 files.
    struct Case {
        const char* name;
        uint64_t size;
        const char* share;
        const char* files;
    };
    const Case cases[] = {{"report.pdf", 6000, "60.0% of Files", "1 file"},
                          {"Tones", 3500, "35.0% of Files", "2 files"},
                          {"readme.txt", 400, "4.0% of Files", "1 file"},
                          {"folder", 100, "1.0% of Files", "2 files"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long r = rowOf(vc, c.name);
        ASSERT_GE(r, 0);
        QString tip = toolTipAt(vc->tableView()->viewport(), rowCentre(vc->tableView(), r));
        EXPECT_EQ(tip, QStringLiteral("<b>%1</b><br>%2<br>%3<br>%4")
                           .arg(QLatin1String(c.name), q(sizeText(c.size)), QLatin1String(c.share),
                                QLatin1String(c.files)));
        // The slice of the same child says the same.
        EXPECT_EQ(toolTipAt(vc->chart(), vc->chart()->pointInSlice(size_t(r)).toPoint()), tip);
    }
    // Below the rows there is nothing to tell.
    QPoint below(10, vc->tableView()->viewportRectForRow(3).bottom() + 20);
    EXPECT_EQ(toolTipAt(vc->tableView()->viewport(), below), QString());
    // The decimal mark is the locale's; a name is text, never markup.
    foundation::setDecimalMarkOverride(",");
    addFile(*root_, "Files/<i>x", 0, "/x");
    vc->updateData();
    QString tip = vc->toolTipForRowAtIndexPath(vc->tableView(), row(rowOf(vc, "<i>x")));
    EXPECT_TRUE(tip.startsWith(QStringLiteral("<b>&lt;i&gt;x</b><br>"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("0,0% of Files"))) << tip.toStdString();
}

TEST_F(Desktop, TheRemainderSliceSumsTheChildrenItStandsFor) {
    Ref<ZVDNode> root = rootWithChildren(12); // C0 13 KiB ... C11 2 KiB, 90 KiB in all
    ZVDViewController* vc = showScreen(root);
    ASSERT_NE(vc, nullptr);
    QString tip = vc->toolTipForSliceAtIndex(vc->chart(), 8);
    // C8..C11: 5 + 4 + 3 + 2 KiB of 90 KiB.
    EXPECT_EQ(
        tip,
        QStringLiteral("<b>4 more items</b><br>%1<br>15.6% of Disk<br>4 files").arg(q(sizeText(14 * 1024))));
    // While the scan runs the tree is still being written: no tooltips.
    vc->setDoneScan(false);
    EXPECT_EQ(vc->toolTipForSliceAtIndex(vc->chart(), 0), QString());
    EXPECT_EQ(vc->toolTipForRowAtIndexPath(vc->tableView(), row(0)), QString());
    vc->setDoneScan(true);
}

TEST_F(Desktop, TheContextMenuOffersWhatFitsTheRow) {
    ZVDViewController* vc = filesScreen();
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    struct Case {
        const char* name;
        QStringList entries;
    };
    const Case cases[] = {
        {"report.pdf",
         {"Open", "Open With\u2026", "Show in Folder", "Copy Path", "Copy Name", "Delete\u2026"}},
        {"Tones",
         {"Open", "Open With\u2026", "Show Contents", "Show in Folder", "Copy Path", "Copy Name",
          "Delete\u2026"}},
        // A folder whose files lie in one device folder offers that folder.
        {"folder", {"Open", "Show in Folder", "Copy Path", "Copy Name", "Delete\u2026"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long r = rowOf(vc, c.name);
        rightClickRow(table, r);
        QMenu* menu = vc->contextMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(titles(menu), c.entries);
        // It opens where the click was, inside the row.
        QRect rowOnScreen(table->viewport()->mapToGlobal(table->viewportRectForRow(r).topLeft()),
                          table->viewportRectForRow(r).size());
        EXPECT_TRUE(rowOnScreen.contains(menu->pos())) << menu->pos().y() << " " << rowOnScreen.top();
        // A right click highlights the row it acts on and opens nothing.
        EXPECT_EQ(table->indexPathForSelectedRow(), row(r));
        EXPECT_EQ(nav()->viewControllers().size(), 1u);
        menu->hide();
        spin(5);
    }
    // Open With lists no application for a text file here.
    rightClickRow(table, rowOf(vc, "readme.txt"));
    ASSERT_NE(vc->contextMenu(), nullptr);
    EXPECT_FALSE(action(vc->contextMenu(), "openWithAction")->isEnabled());
    EXPECT_TRUE(action(vc->contextMenu(), "showInFolderAction")->isEnabled());
    EXPECT_FALSE(action(vc->contextMenu(), "deleteAction")->isEnabled()); // nothing in "Files" is deleted
    vc->contextMenu()->hide();
    spin(5);

    // Copy Path and Copy Name.
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    rightClickRow(table, rowOf(vc, "report.pdf"));
    action(vc->contextMenu(), "copyPathAction")->trigger();
    EXPECT_EQ(clipboard->text(), q(tree_.host("/docs/report.pdf")));
    vc->contextMenu()->hide();
    rightClickRow(table, rowOf(vc, "folder"));
    action(vc->contextMenu(), "copyNameAction")->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("folder"));
    vc->contextMenu()->hide();
    rightClickRow(table, rowOf(vc, "folder"));
    action(vc->contextMenu(), "copyPathAction")->trigger();
    EXPECT_EQ(clipboard->text(), q(tree_.host("/Files/folder")));
    vc->contextMenu()->hide();
    spin(5);

    // While the scan runs there is no menu.
    vc->setDoneScan(false);
    rightClickRow(table, 0);
    EXPECT_EQ(vc->contextMenu(), nullptr);
    vc->setDoneScan(true);
}

// A file whose name is not valid UTF-8: Return opens it (the preview reads
// the file itself), and Copy Path gives the path as the shell writes it,
// which the tooltip says.
TEST_F(Desktop, ANameThatIsNotUtf8OpensAndCopiesAsTheShellWritesIt) {
    const std::string name = "bad\xff name.txt";
    tree_.write("/notes/" + name, "not utf-8\n");
    addFile(*root_, "Files/" + name, 5, "/notes/" + name);
    ZVDViewController* vc = filesScreen();
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    long r = -1;
    auto nodes = vc->currentNodes();
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i]->name() == name) r = long(i);
    ASSERT_GE(r, 0);

    table->selectRowAtIndexPath(row(r), false, UITableViewScrollPositionNone);
    window()->activateWindow();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_NE(vc->documentController(), nullptr);
    QFile opened(vc->documentController()->URL().toLocalFile());
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly)) << opened.fileName().toStdString();
    EXPECT_EQ(opened.readAll(), QByteArray("not utf-8\n"));
    vc->documentController()->dismissPreviewAnimated(false);
    spin(5);

    rightClickRow(table, r);
    QAction* copy = action(vc->contextMenu(), "copyPathAction");
    copy->trigger();
    const QString quoted = q("$'" + tree_.host("/notes/") + "bad\\xff name.txt'");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), quoted);
    EXPECT_TRUE(copy->toolTip().contains(QStringLiteral("not valid UTF-8"))) << copy->toolTip().toStdString();
    EXPECT_TRUE(copy->toolTip().endsWith(quoted));
    vc->contextMenu()->hide();
}

TEST_F(Desktop, ContextMenuEntriesOpenTheirRow) {
    ZVDViewController* vc = filesScreen();
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();

    // Open on a file is its tap: the preview.
    long readme = rowOf(vc, "readme.txt");
    rightClickRow(table, readme);
    action(vc->contextMenu(), "openAction")->trigger();
    ASSERT_NE(vc->documentController(), nullptr);
    ASSERT_NE(vc->documentController()->presentedPreview(), nullptr);
    EXPECT_EQ(vc->lastPath(), row(readme));
    vc->documentController()->dismissPreviewAnimated(false);
    spin(5);
    EXPECT_FALSE(vc->lastPath().has_value());

    // Open With presents the Open-In menu from the row.
    long pdf = rowOf(vc, "report.pdf");
    rightClickRow(table, pdf);
    action(vc->contextMenu(), "openWithAction")->trigger();
    ASSERT_NE(vc->documentController(), nullptr);
    QMenu* openIn = vc->documentController()->presentedMenu();
    ASSERT_NE(openIn, nullptr);
    EXPECT_EQ(openIn->objectName(), QStringLiteral("OpenInMenu"));
    EXPECT_EQ(table->indexPathForSelectedRow(), row(pdf));
    vc->documentController()->dismissMenuAnimated(false);
    spin(5);
    EXPECT_FALSE(table->indexPathForSelectedRow().has_value());

    // A tap on Tones opens its preview; Show Contents opens its screen.
    long tones = rowOf(vc, "Tones");
    rightClickRow(table, tones);
    action(vc->contextMenu(), "showContentsAction")->trigger();
    EXPECT_TRUE(vc->chart()->isSliceSelected(size_t(tones)));
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
    EXPECT_EQ(top()->currentPath()->back()->name(), "Tones");
    EXPECT_EQ(top()->currentNodes().at(0)->name(), "Loud");
    settle();
}

TEST_F(Desktop, DeleteFromTheContextMenuAsksFirst) {
    std::string log = tree_.file("/Logs/system.log", 9000);
    Ref<ZVDNode> logs(root_->child("Logs"));
    ZVDViewController* vc = showScreen(root_, NodePath{root_, logs});
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    auto sheet = []() -> UIActionSheet* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<UIActionSheet*>(w); s && s->isVisible()) return s;
        return nullptr;
    };
    // Chosen as a click does: the menu closes, then the entry runs.
    auto chooseDelete = [&] {
        rightClickRow(table, 0);
        QMenu* menu = vc->contextMenu();
        ASSERT_NE(menu, nullptr);
        QAction* entry = action(menu, "deleteAction");
        ASSERT_TRUE(entry->isEnabled());
        menu->hide();
        entry->trigger();
    };
    // Cancel keeps the file.
    chooseDelete();
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; }, 2000));
    // The path and size of what goes.
    EXPECT_EQ(sheet()->title(), QStringLiteral("Delete /Logs/system.log (%1)?").arg(q(sizeText(9000))));
    sheet()->buttonAtIndex(sheet()->cancelButtonIndex())->click();
    ASSERT_TRUE(waitFor([&] { return sheet() == nullptr; }, 2000));
    EXPECT_EQ(access(log.c_str(), F_OK), 0);
    EXPECT_EQ(vc->currentNodes().size(), 1u);
    // Delete removes it, from the disk, the tree and the table.
    chooseDelete();
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; }, 2000));
    sheet()->buttonAtIndex(sheet()->destructiveButtonIndex())->click();
    ASSERT_TRUE(waitFor([&] { return vc->currentNodes().empty(); }, 5000));
    EXPECT_NE(access(log.c_str(), F_OK), 0);
    EXPECT_EQ(table->numberOfRowsInSection(0), 0);
    EXPECT_EQ(root_->child("Logs"), nullptr); // left empty, the category goes too
}

// A context-menu delete: the right-clicked row is the highlighted one, and
// afterwards every visible badge has the slice colour of its new place (no
// "Done" recolours them here).
TEST_F(Desktop, AContextMenuDeleteRecoloursTheBadges) {
    for (int i = 0; i < 10; ++i) {
        std::string name = "/Logs/f" + std::to_string(i);
        tree_.file(name, size_t(1000 - i));
        addFile(*root_, "Logs/f" + std::to_string(i), uint64_t(1000 - i), name);
    }
    Ref<ZVDNode> category(root_->child("Logs"));
    ZVDViewController* vc = showScreen(root_, NodePath{root_, category});
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    table->selectRowAtIndexPath(row(3), false, UITableViewScrollPositionNone);
    rightClickRow(table, 0);
    EXPECT_EQ(table->indexPathForSelectedRow(), row(0));
    QMenu* menu = vc->contextMenu();
    ASSERT_NE(menu, nullptr);
    QAction* entry = action(menu, "deleteAction");
    menu->hide();
    entry->trigger();
    UIActionSheet* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<UIActionSheet*>(w); s && s->isVisible()) sheet = s;
        return sheet != nullptr;
    }));
    const size_t before = vc->currentNodes().size();
    ASSERT_GT(before, 9u);
    sheet->buttonAtIndex(sheet->destructiveButtonIndex())->click();
    ASSERT_TRUE(waitFor([&] { return vc->currentNodes().size() == before - 1; }, 5000));
    settle();
    for (const NSIndexPath& ip : table->indexPathsForVisibleRows()) {
        auto* c = static_cast<ZVDTableViewCell*>(table->cellForRowAtIndexPath(ip));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->nodeColor(), vc->sliceColorAtIndex(size_t(ip.row))) << ip.row;
    }
}

TEST_F(Desktop, AFilesMenusHangFromTheTappedRowOrSlice) {
    ZVDViewController* vc = filesScreen();
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    long pdf = rowOf(vc, "report.pdf");
    clickRow(table, pdf);
    ASSERT_NE(vc->documentController(), nullptr);
    QMenu* menu = vc->documentController()->presentedMenu();
    ASSERT_NE(menu, nullptr);
    QRect rect = table->viewportRectForRow(pdf);
    EXPECT_EQ(menu->pos(), table->viewport()->mapToGlobal(QPoint(rect.left(), rect.bottom() + 1)));
    vc->documentController()->dismissMenuAnimated(false);
    spin(5);

    QPoint inSlice = vc->chart()->pointInSlice(size_t(pdf)).toPoint();
    QTest::mouseClick(vc->chart(), Qt::LeftButton, Qt::NoModifier, inSlice);
    ASSERT_NE(vc->documentController(), nullptr);
    menu = vc->documentController()->presentedMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->pos(), vc->chart()->mapToGlobal(inSlice + QPoint(0, 1)));
    vc->documentController()->dismissMenuAnimated(false);
    spin(5);
}

// A slice's tap anchors only its own menus: once a folder's slice has led to
// its screen and back, a file row's menu hangs from the row again.
TEST_F(Desktop, ASlicesTapLeavesNoAnchorBehind) {
    ZVDViewController* vc = filesScreen();
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    const long folder = rowOf(vc, "folder"), pdf = rowOf(vc, "report.pdf");
    QTest::mouseClick(vc->chart(), Qt::LeftButton, Qt::NoModifier,
                      vc->chart()->pointInSlice(size_t(folder)).toPoint());
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
    nav()->popViewControllerAnimated(false);
    settle();
    clickRow(table, pdf);
    ASSERT_NE(vc->documentController(), nullptr);
    QMenu* menu = vc->documentController()->presentedMenu();
    ASSERT_NE(menu, nullptr);
    QRect rect = table->viewportRectForRow(pdf);
    EXPECT_EQ(menu->pos(), table->viewport()->mapToGlobal(QPoint(rect.left(), rect.bottom() + 1)));
    vc->documentController()->dismissMenuAnimated(false);
    spin(5);
}

TEST_F(Desktop, TheMouseBackButtonGoesBackAndTheFocusFrameShowsWhereTheKeyboardIs) {
    ZVDViewController* vc = showScreen(rootWithChildren(6));
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    window()->activateWindow();
    table->setFocus();
    ASSERT_TRUE(waitFor([&] { return table->hasFocus(); }, 2000));
    EXPECT_FALSE(table->focusFrame()->isVisible()); // no keyboard row yet

    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_TRUE(table->focusFrame()->isVisible());
    EXPECT_EQ(table->focusFrame()->geometry(), table->viewportRectForRow(2));
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return nav()->viewControllers().size() == 2; }, 2000));
    settle();

    // The back button of the mouse, on the child's table or chart.
    QTest::mouseClick(top()->chart(), Qt::BackButton, Qt::NoModifier, QPoint(5, 5));
    settle();
    ASSERT_EQ(top(), vc);
    // The row is deselected, but the frame shows where the keyboard goes on.
    EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
    ASSERT_TRUE(waitFor([&] { return table->hasFocus(); }, 2000));
    EXPECT_TRUE(table->focusFrame()->isVisible());
    EXPECT_EQ(table->focusFrame()->geometry(), table->viewportRectForRow(2));
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->indexPathForSelectedRow(), row(2));

    // On the first screen the button does nothing.
    QTest::mouseClick(table->viewport(), Qt::BackButton, Qt::NoModifier, rowCentre(table, 1));
    settle();
    EXPECT_EQ(top(), vc);
    EXPECT_EQ(nav()->viewControllers().size(), 1u);
}

TEST_F(Desktop, TypingSelectsTheFirstRowWhoseNameStartsWithTheLetters) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    for (const char* name : {"Maps", "Mail", "Music", "Notes", "mobile"})
        addFile(*root, std::string(name) + "/f", 1000);
    addFile(*root, "Mail/g", 2000); // Mail first, then the rest by name
    ZVDViewController* vc = showScreen(root);
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    auto selectedName = [&] {
        auto ip = table->indexPathForSelectedRow();
        return ip ? vc->currentNodes().at(size_t(ip->row))->name() : std::string();
    };
    int interval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(200);
    QTest::keyClicks(table, QStringLiteral("mu"));
    EXPECT_EQ(selectedName(), "Music");
    spin(300); // a pause starts a new search
    QTest::keyClicks(table, QStringLiteral("no"));
    EXPECT_EQ(selectedName(), "Notes");
    spin(300);
    QTest::keyClicks(table, QStringLiteral("MO"));
    EXPECT_EQ(selectedName(), "mobile");
    spin(300);
    QTest::keyClicks(table, QStringLiteral("x")); // no match: the selection stays
    EXPECT_EQ(selectedName(), "mobile");
    EXPECT_EQ(nav()->viewControllers().size(), 1u); // typing never opens a row
    QApplication::setKeyboardInputInterval(interval);
}

TEST_F(Desktop, RowsFollowThePaletteAndTheFixedColoursStay) {
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(232, 232, 232));
    dark.setColor(QPalette::WindowText, QColor(232, 232, 232));
    QApplication::setPalette(dark);
    ZVDViewController* vc = filesScreen();
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    auto* cell = static_cast<UITableViewCell*>(table->cellForRowAtIndexPath(row(0)));
    ASSERT_NE(cell, nullptr);
    QImage picture = cell->grab().toImage();
    EXPECT_EQ(QColor(picture.pixel(3, 3)), QColor(30, 30, 32));
    EXPECT_EQ(cell->textLabel()->textColor().qColor(), QColor(232, 232, 232));
    // Below the last row, the table's own background.
    QImage empty = table->viewport()->grab().toImage();
    EXPECT_EQ(QColor(empty.pixel(10, empty.height() - 3)), QColor(30, 30, 32));
    // The detail text, the badge and the title keep their colours.
    EXPECT_EQ(cell->detailTextLabel()->textColor(), UIColor::grayColor());
    EXPECT_EQ(static_cast<ZVDTableViewCell*>(cell)->nodeColor(), ZVDViewController::colorByPaletteIndex(0));
    auto* title = qobject_cast<UILabel*>(vc->navigationItem()->titleView());
    ASSERT_NE(title, nullptr);
    for (const auto& run : title->attributedText().runs())
        EXPECT_EQ(run.attributes.foregroundColor, UIColor::blackColor());
    // A selected row stands out from the others in the palette's terms too.
    table->selectRowAtIndexPath(row(0), false, UITableViewScrollPositionNone);
    QColor selected(cell->grab().toImage().pixel(3, 3));
    EXPECT_GT(selected.lightness(), QColor(30, 30, 32).lightness() + 20);
}

class Closing : public ScreenTest {};

TEST_F(Closing, CtrlQAndCtrlWCloseTheWindow) {
    TempTree tree;
    tree.deviceLayout();
    tree.file("/usr/lib/libx.dylib", 1000);
    ASSERT_TRUE(foundation::setDeviceRoot(tree.root()));
    for (Qt::Key k : {Qt::Key_Q, Qt::Key_W}) {
        auto delegate = std::make_unique<ZVDAppDelegate>();
        ASSERT_TRUE(delegate->didFinishLaunchingWithOptions(&UIApplication::sharedApplication()));
        ZVDViewController* root = delegate->rootNodeController();
        ASSERT_TRUE(waitFor([root] { return root->doneScan(); }));
        UIWindow* w = delegate->window();
        w->activateWindow();
        ASSERT_TRUE(waitFor([w] { return QApplication::activeWindow() == w; }, 2000));
        QTest::keyClick(root->tableView(), k, Qt::ControlModifier);
        EXPECT_FALSE(w->isVisible()) << k;
        ASSERT_TRUE(waitFor([] { return UIApplication::sharedApplication().backgroundTaskCount() == 0; }));
    }
}
