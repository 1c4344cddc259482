// Deleting from the browser screens, through the real widgets: the bar
// button each screen offers, edit mode's rows, the uninstall question, the
// "Deleting" panel, the failure alert, and every open screen brought up to
// date. The deleters work on a device tree in a temporary folder.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "ScreenSupport.h"
#include "delete/DeleteSupport.h"
#include "model/SizeText.h"
#include "platform/uikit/UIActionSheet.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIProgressHUD.h"
#include "scan/NodeFiles.h"
#include "support/TempTree.h"
#include "ui/UINavigationItem+Subtitle.h"
#include "ui/ZVDTableViewCell.h"

using namespace screens;

namespace {

NSIndexPath row(long r) {
    return NSIndexPath::indexPathForRow(r, 0);
}

template <class T> T* shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

class DeleteFlow : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        tree.deviceLayout();
        chmod(tree.root().c_str(), 0755);
        ASSERT_TRUE(foundation::setDeviceRoot(tree.root()));
        root = ZVDNode::init();
        root->setName("Disk");
        file("Others/old/a.bin", "/private/var/junk/old/a.bin", 4000);
        file("Others/old/b.bin", "/private/var/junk/old/b.bin", 6000);
        file("Others/logs/c.log", "/private/var/junk/logs/c.log", 3000);
        file("Others/keep.txt", "/private/var/junk/keep.txt", 100);
        file("Message Attachments/Previews/p.jpg",
             "/private/var/mobile/Library/SMS/Attachments/aa/Previews/p.jpg", 500);
        file("Message Attachments/IMG_0001.JPG",
             "/private/var/mobile/Library/SMS/Attachments/ab/01/IMG_0001.JPG", 700);
        // Apps in the older layout, bundle and data in one container, which
        // the workspace removes as a whole.
        registerPlatformClasses();
        for (const auto& [app, container, size] :
             {std::tuple{"Maps", "A1", 9000}, std::tuple{"Notes", "B2", 5000}}) {
            std::string bundle = std::string(app) + ".app";
            std::string folder = std::string("/private/var/mobile/Applications/") + container + "/" + bundle;
            file(std::string("Applications/") + app + "/" + bundle + "/" + app, folder + "/" + app,
                 size_t(size));
            tree.write(folder + "/Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleIdentifier</key><string>org.example." +
                           std::string(app) + "</string></dict></plist>\n");
            addNode(*root, std::string("Applications/") + app + "/" + bundle + "/Info.plist",
                    folder + "/Info.plist");
        }
        file("Photos/100APPLE/IMG_0002.JPG", "/private/var/mobile/Media/DCIM/100APPLE/IMG_0002.JPG", 800);
    }
    void TearDown() override {
        if (QWidget* alert = shown<UIAlertView>()) alert->close();
        if (QWidget* sheet = shown<UIActionSheet>()) sheet->close();
        ScreenTest::TearDown();
        foundation::setDeviceRoot("/");
    }

    void file(const std::string& categoryPath, const std::string& devicePath, size_t size) {
        tree.file(devicePath, size);
        addNode(*root, categoryPath, devicePath);
    }
    bool exists(const std::string& devicePath) const {
        struct stat st;
        return lstat(tree.host(devicePath).c_str(), &st) == 0;
    }

    // The screens from the root down to the named children, each pushed onto the last.
    ZVDViewController* openPath(std::initializer_list<const char*> names) {
        ZVDViewController* vc = showScreen(root);
        for (const char* name : names) {
            long r = rowNamed(vc, name);
            if (r < 0) return nullptr;
            ZVDViewController* child = vc->controllerWithNode(vc->currentNodes()[size_t(r)]);
            nav()->pushViewController(child, false);
            vc = child;
        }
        return vc;
    }
    static long rowNamed(ZVDViewController* vc, const std::string& name) {
        std::vector<Ref<ZVDNode>> nodes = vc->currentNodes();
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->name() == name) return long(i);
        return -1;
    }
    QPushButton* barButton() const {
        return qobject_cast<QPushButton*>(nav()->navigationBar()->rightSlotView());
    }
    void pressBarButton() {
        QPushButton* b = barButton();
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static ZVDTableViewCell* cell(ZVDViewController* vc, long r) {
        return static_cast<ZVDTableViewCell*>(vc->tableView()->cellForRowAtIndexPath(row(r)));
    }
    static QWidget* deleteControl(ZVDViewController* vc, long r) {
        UITableViewCell* c = cell(vc, r);
        QWidget* control = c ? c->findChild<QWidget*>(QStringLiteral("deleteControl")) : nullptr;
        return control && control->isVisible() ? control : nullptr;
    }
    // The two steps of a row delete: the round control, then "Delete".
    void commitRowDelete(ZVDViewController* vc, long r) {
        QWidget* control = deleteControl(vc, r);
        ASSERT_NE(control, nullptr);
        QTest::mouseClick(control, Qt::LeftButton);
        auto* confirm = cell(vc, r)->findChild<QPushButton*>(QStringLiteral("deleteConfirmationButton"));
        ASSERT_TRUE(confirm && confirm->isVisible());
        QTest::mouseClick(confirm, Qt::LeftButton);
    }
    static bool deleting() { return UIApplication::sharedApplication().isIgnoringInteractionEvents(); }
    static bool waitForDelete(int ms = 10000) {
        return waitFor([] { return !deleting(); }, ms);
    }
    static UIProgressHUD* deletingPanel(ZVDViewController* vc) {
        for (auto* hud : vc->view()->findChildren<UIProgressHUD*>())
            if (hud->isShown()) return hud;
        return nullptr;
    }
    static QString subtitle(ZVDViewController* vc) { return Subtitle::subtitle(vc->navigationItem()); }

    TempTree tree;
    Ref<ZVDNode> root;
};

} // namespace

TEST_F(DeleteFlow, EachScreenOffersTheButtonItsNodeAllows) {
    struct Case {
        std::vector<const char*> path;
        const char* button; // nullptr: none
        bool red;
    };
    const Case cases[] = {
        {{}, nullptr, false},
        {{"Others"}, "Edit", false},
        {{"Message Attachments"}, "Edit", false},
        {{"Photos"}, nullptr, false},
        {{"Photos", "100APPLE"}, "Edit", false},
        {{"Applications", "Maps"}, "Delete", true},
        {{"Applications", "Maps", "Maps.app"}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.empty() ? "Disk" : c.path.back());
        ZVDViewController* vc = showScreen(root);
        for (const char* name : c.path) {
            ZVDViewController* child = vc->controllerWithNode(vc->currentNodes()[size_t(rowNamed(vc, name))]);
            nav()->pushViewController(child, false);
            vc = child;
        }
        UIBarButtonItem* item = vc->navigationItem()->rightBarButtonItem();
        if (!c.button) {
            EXPECT_EQ(item, nullptr);
            EXPECT_EQ(barButton(), nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        ASSERT_NE(barButton(), nullptr);
        EXPECT_EQ(barButton()->text(), QString::fromLatin1(c.button));
        EXPECT_EQ(item->style(), UIBarButtonItemStylePlain);
        EXPECT_EQ(item->hasTintColor(), c.red);
        if (c.red) {
            EXPECT_EQ(item->tintColor(), UIColor::colorWithRed(216 / 255.0, 48 / 255.0, 48 / 255.0, 1));
            EXPECT_TRUE(barButton()->styleSheet().contains(QStringLiteral("#d83030")));
        }
    }
}

TEST_F(DeleteFlow, EditModeOffersOnlyDeletableRowsAndHidesTheWayBack) {
    ZVDViewController* vc = openPath({"Message Attachments"});
    ASSERT_NE(vc, nullptr);
    long previews = rowNamed(vc, "Previews"), attachment = rowNamed(vc, "IMG_0001.JPG");
    EXPECT_EQ(deleteControl(vc, attachment), nullptr);
    EXPECT_TRUE(nav()->navigationBar()->backButton()->isVisible());

    pressBarButton();
    EXPECT_TRUE(vc->tableView()->isEditing());
    EXPECT_EQ(barButton()->text(), QStringLiteral("Done"));
    EXPECT_FALSE(nav()->navigationBar()->backButton()->isVisible());
    EXPECT_EQ(deleteControl(vc, previews), nullptr);
    EXPECT_NE(deleteControl(vc, attachment), nullptr);
    // No way back by keyboard or by the mouse's back button either while
    // editing.
    QTest::keyClick(vc->tableView(), Qt::Key_Backspace);
    QTest::mouseClick(vc->tableView()->viewport(), Qt::BackButton, Qt::NoModifier, QPoint(5, 5));
    spin(UINavigationController::kTransitionMs + 100);
    EXPECT_EQ(nav()->topViewController(), vc);

    pressBarButton();
    EXPECT_FALSE(vc->tableView()->isEditing());
    EXPECT_EQ(barButton()->text(), QStringLiteral("Edit"));
    EXPECT_TRUE(nav()->navigationBar()->backButton()->isVisible());
    EXPECT_EQ(deleteControl(vc, attachment), nullptr);
}

// A plain row delete asks nothing; while it runs input and closing the window
// are refused; afterwards the row is gone, the tree and every screen below
// show the smaller sizes, and the table is still in edit mode.
TEST_F(DeleteFlow, RegularRowDeleteShrinksEveryScreen) {
    ZVDViewController* vc = openPath({"Others"});
    ASSERT_NE(vc, nullptr);
    ZVDViewController* disk = qobject_cast<ZVDViewController*>(nav()->viewControllers().front());
    pressBarButton();
    long old = rowNamed(vc, "old");
    ASSERT_EQ(old, 0);
    EXPECT_EQ(subtitle(vc), text(sizeText(13100)));
    uint64_t total = root->size();

    commitRowDelete(vc, old);
    EXPECT_TRUE(deleting());
    ASSERT_NE(deletingPanel(vc), nullptr);
    EXPECT_EQ(deletingPanel(vc)->text(), QStringLiteral("Deleting"));
    EXPECT_FALSE(window()->close());
    QTest::keyClick(vc->tableView(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(waitForDelete());

    EXPECT_EQ(shown<UIActionSheet>(), nullptr);
    EXPECT_EQ(shown<UIAlertView>(), nullptr);
    EXPECT_EQ(deletingPanel(vc), nullptr);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_FALSE(exists("/private/var/junk/old/a.bin"));
    EXPECT_FALSE(exists("/private/var/junk/old/b.bin"));
    EXPECT_FALSE(exists("/private/var/junk/old")); // and the folders it emptied
    EXPECT_TRUE(exists("/private/var/junk/keep.txt"));

    EXPECT_EQ(vc->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(vc->tableView()->lastRowAnimation(), UITableViewRowAnimationAutomatic);
    EXPECT_EQ(rowNamed(vc, "old"), -1);
    EXPECT_TRUE(vc->tableView()->isEditing());
    EXPECT_EQ(barButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(subtitle(vc), text(sizeText(3100)));
    EXPECT_EQ(root->size(), total - 10000);
    long others = rowNamed(disk, "Others");
    ASSERT_GE(others, 0);
    EXPECT_EQ(disk->currentNodes()[size_t(others)]->size(), 3100u);
    EXPECT_EQ(cell(disk, others)->detailTextLabel()->text(), text(sizeText(3100)));
    EXPECT_TRUE(subtitle(disk).startsWith(text(sizeText(total - 10000))));
}

// After rows went in edit mode the rows below keep their old badges until
// "Done", which gives every visible row the slice colour of its new place.
TEST_F(DeleteFlow, DoneRecoloursTheBadges) {
    ZVDViewController* vc = openPath({"Others"});
    ASSERT_NE(vc, nullptr);
    pressBarButton();
    commitRowDelete(vc, 0);
    ASSERT_TRUE(waitForDelete());
    ASSERT_EQ(vc->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(cell(vc, 0)->nodeColor(), ZVDViewController::colorByPaletteIndex(1));
    EXPECT_EQ(cell(vc, 1)->nodeColor(), ZVDViewController::colorByPaletteIndex(2));
    EXPECT_EQ(vc->colorForSliceAtIndex(vc->chart(), 0), ZVDViewController::colorByPaletteIndex(0));

    pressBarButton();
    for (long r = 0; r < 2; ++r)
        EXPECT_EQ(cell(vc, r)->nodeColor(), ZVDViewController::colorByPaletteIndex(r));
}

// The same delete from the keyboard: Ctrl+E, the arrows, Delete, Return.
TEST_F(DeleteFlow, KeyboardEditsAndDeletesARow) {
    ZVDViewController* vc = openPath({"Others"});
    ASSERT_NE(vc, nullptr);
    UITableView* table = vc->tableView();
    QTest::keyClick(table, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(table->isEditing());
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Delete);
    ASSERT_EQ(table->deleteConfirmationIndexPath(), row(1));
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_FALSE(table->deleteConfirmationIndexPath());
    QTest::keyClick(table, Qt::Key_Delete);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(waitForDelete());
    EXPECT_FALSE(exists("/private/var/junk/logs/c.log"));
    EXPECT_EQ(rowNamed(vc, "logs"), -1);
    QTest::keyClick(table, Qt::Key_E, Qt::ControlModifier);
    EXPECT_FALSE(table->isEditing());
    EXPECT_EQ(barButton()->text(), QStringLiteral("Edit"));
}

// An app row asks first, in the screen's view; "Cancel" (here Escape) leaves
// nothing on screen and deletes nothing; "Uninstall" removes app and row.
TEST_F(DeleteFlow, AppRowAsksFirst) {
    ZVDViewController* vc = openPath({"Applications"});
    ASSERT_NE(vc, nullptr);
    pressBarButton();
    long maps = rowNamed(vc, "Maps");
    commitRowDelete(vc, maps);
    ASSERT_TRUE(waitFor([] { return shown<UIActionSheet>() != nullptr; }));
    ASSERT_TRUE(waitForDelete());
    UIActionSheet* sheet = shown<UIActionSheet>();
    EXPECT_EQ(deletingPanel(vc), nullptr);
    EXPECT_EQ(sheet->title(), QStringLiteral("Uninstall Maps?"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("actionSheetTitle"))->text(),
              QStringLiteral("Uninstall Maps?"));
    ASSERT_EQ(sheet->numberOfButtons(), 2);
    EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->destructiveButtonIndex()), QStringLiteral("Uninstall"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->cancelButtonIndex()), QStringLiteral("Cancel"));
    EXPECT_TRUE(sheet->buttonAtIndex(sheet->cancelButtonIndex())->isDefault());
    EXPECT_TRUE(sheet->buttonAtIndex(sheet->destructiveButtonIndex())
                    ->styleSheet()
                    .contains(QStringLiteral("255,59,48")));
    EXPECT_EQ(sheet->anchorView(), vc->view());
    EXPECT_FALSE(sheet->isShownFromBarButtonItem());
    ASSERT_TRUE(vc->deletePath());
    EXPECT_EQ(vc->deletePath()->back()->name(), "Maps");
    EXPECT_EQ(vc->deletePath()->size(), 3u);
    EXPECT_EQ(vc->deleteIndexPath(), row(maps));

    QTest::keyClick(sheet, Qt::Key_Escape);
    spin(50);
    EXPECT_EQ(shown<UIActionSheet>(), nullptr);
    EXPECT_EQ(shown<UIAlertView>(), nullptr);
    EXPECT_EQ(deletingPanel(vc), nullptr);
    EXPECT_FALSE(deleting());
    EXPECT_FALSE(vc->deletePath());
    EXPECT_FALSE(vc->deleteIndexPath());
    EXPECT_TRUE(exists("/private/var/mobile/Applications/A1/Maps.app/Maps"));
    EXPECT_EQ(vc->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_TRUE(vc->tableView()->isEditing());

    commitRowDelete(vc, maps);
    ASSERT_TRUE(waitFor([] { return shown<UIActionSheet>() != nullptr; }));
    ASSERT_TRUE(waitForDelete());
    sheet = shown<UIActionSheet>();
    QTest::mouseClick(sheet->buttonAtIndex(sheet->destructiveButtonIndex()), Qt::LeftButton);
    EXPECT_TRUE(deleting());
    ASSERT_NE(deletingPanel(vc), nullptr);
    EXPECT_EQ(deletingPanel(vc)->text(), QStringLiteral("Deleting"));
    ASSERT_TRUE(waitForDelete());
    EXPECT_EQ(shown<UIAlertView>(), nullptr);
    EXPECT_FALSE(exists("/private/var/mobile/Applications/A1"));
    EXPECT_TRUE(exists("/private/var/mobile/Applications/B2/Notes.app/Notes"));
    EXPECT_EQ(vc->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(rowNamed(vc, "Maps"), -1);
}

// Back from a screen whose delete re-sorted the one below: the keyboard's
// row is on the item the user came from, not on its old row number.
TEST_F(DeleteFlow, BackLandsOnTheItemCameFromAfterAReSort) {
    file("Others/logs/d.log", "/private/var/junk/logs/d.log", 2000);
    ZVDViewController* others = openPath({"Others"});
    ASSERT_NE(others, nullptr);
    ASSERT_EQ(rowNamed(others, "old"), 0);
    others->tableView()->tapRowAtIndexPath(row(0));
    ASSERT_TRUE(waitFor([&] { return nav()->topViewController() != others && !nav()->isTransitioning(); }));
    auto* old = qobject_cast<ZVDViewController*>(nav()->topViewController());
    ASSERT_NE(old, nullptr);
    pressBarButton();
    commitRowDelete(old, rowNamed(old, "b.bin"));
    ASSERT_TRUE(waitForDelete());
    pressBarButton();                      // Done
    ASSERT_EQ(rowNamed(others, "old"), 1); // 4000 now, below logs' 5000
    nav()->popViewControllerAnimated(false);
    ASSERT_TRUE(waitFor([&] { return nav()->topViewController() == others && !nav()->isTransitioning(); }));
    EXPECT_EQ(others->tableView()->keyboardRow(), 1);
    EXPECT_FALSE(others->tableView()->indexPathForSelectedRow().has_value());
}

// An attachment whose folder holds other files: the question names them,
// Return presses the button that has the focus, and every node of the
// folder's files leaves the tree with its size.
TEST_F(DeleteFlow, AnAttachmentsFolderMatesAreNamedAndGoWithIt) {
    const std::string folder = "/private/var/mobile/Library/SMS/Attachments/ab/01";
    file("Message Attachments/Report.pdf", folder + "/Report.pdf", 300);
    file("Message Attachments/Previews/t.jpg", folder + "/Previews/t.jpg", 20);
    ZVDViewController* vc = openPath({"Message Attachments"});
    ASSERT_NE(vc, nullptr);
    const uint64_t total = root->size();
    pressBarButton();
    commitRowDelete(vc, rowNamed(vc, "IMG_0001.JPG"));
    ASSERT_TRUE(waitFor([] { return shown<UIActionSheet>() != nullptr; }));
    ASSERT_TRUE(waitForDelete());
    UIActionSheet* sheet = shown<UIActionSheet>();
    EXPECT_EQ(sheet->title(), QStringLiteral("Delete IMG_0001.JPG and 2 other files in its folder (%1)?")
                                  .arg(text(sizeText(1020))));
    EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->destructiveButtonIndex()), QStringLiteral("Delete"));
    // Cancel has the focus first; Return presses whichever button has it.
    QPushButton* destructive = sheet->buttonAtIndex(sheet->destructiveButtonIndex());
    destructive->setFocus();
    QTest::keyClick(destructive, Qt::Key_Return);
    ASSERT_TRUE(waitFor([] { return shown<UIActionSheet>() == nullptr; }));
    ASSERT_TRUE(waitForDelete());
    EXPECT_EQ(shown<UIAlertView>(), nullptr);
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(root->size(), total - 1020);
    EXPECT_EQ(rowNamed(vc, "IMG_0001.JPG"), -1);
    EXPECT_EQ(rowNamed(vc, "Report.pdf"), -1);
    long previews = rowNamed(vc, "Previews");
    ASSERT_GE(previews, 0);
    EXPECT_EQ(vc->currentNodes()[size_t(previews)]->size(), 500u);
    EXPECT_EQ(subtitle(vc), text(sizeText(500)));
}

// An uninstall says what goes with the app, its data, and takes that node
// too; a name too long for the sheet's lines is elided in its middle.
TEST_F(DeleteFlow, AnUninstallTakesTheAppsDataWithIt) {
    const std::string name(90, 'N');
    const std::string folder = "/private/var/mobile/Applications/C3/" + name + ".app";
    file("Applications/" + name + "/" + name + ".app/Info.plist", folder + "/Info.plist", 10);
    file("Application Data/" + name + "/Documents/n", "/private/var/mobile/Applications/C3/Documents/n",
         5700);
    tree.write(folder + "/Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>org.example.long</string></dict></plist>\n");
    ZVDViewController* vc = openPath({"Applications"});
    ASSERT_NE(vc, nullptr);
    pressBarButton();
    commitRowDelete(vc, rowNamed(vc, name));
    ASSERT_TRUE(waitFor([] { return shown<UIActionSheet>() != nullptr; }));
    ASSERT_TRUE(waitForDelete());
    UIActionSheet* sheet = shown<UIActionSheet>();
    const QString question =
        text("Uninstall " + name + "?\nIts data, " + sizeText(5700) + ", is removed too.");
    EXPECT_EQ(sheet->title(), question);
    auto* label = sheet->findChild<QLabel*>(QStringLiteral("actionSheetTitle"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Uninstall NNN"))) << label->text().toStdString();
    EXPECT_TRUE(label->text().contains(QChar(0x2026)));
    EXPECT_TRUE(label->text().endsWith(
        QStringLiteral("N?\nIts data, %1, is removed too.").arg(text(sizeText(5700)))));
    // Every word fits a line; the label wraps at the blanks.
    for (const QString& word : label->text().split(QRegularExpression(QStringLiteral("[ \n]"))))
        EXPECT_LE(label->fontMetrics().horizontalAdvance(word), label->contentsRect().width())
            << word.toStdString();
    EXPECT_EQ(label->toolTip(), question);
    QTest::mouseClick(sheet->buttonAtIndex(sheet->destructiveButtonIndex()), Qt::LeftButton);
    ASSERT_TRUE(waitForDelete());
    EXPECT_EQ(shown<UIAlertView>(), nullptr);
    EXPECT_FALSE(exists("/private/var/mobile/Applications/C3"));
    EXPECT_EQ(root->child("Application Data"), nullptr);
    EXPECT_EQ(rowNamed(vc, name), -1);
}

// The red "Delete" of an app's screen, by Shift+Delete: the same question,
// hanging from that button; after the uninstall the screen is gone and
// "Applications" lists one app fewer.
TEST_F(DeleteFlow, AppScreenAsksFromItsBarButtonAndGoes) {
    ZVDViewController* vc = openPath({"Applications", "Notes"});
    ASSERT_NE(vc, nullptr);
    auto* apps = qobject_cast<ZVDViewController*>(nav()->viewControllers()[1]);
    auto ask = [&] {
        QTest::keyClick(vc->tableView(), Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_TRUE(waitFor([] { return shown<UIActionSheet>() != nullptr; }));
        EXPECT_TRUE(waitForDelete());
        return shown<UIActionSheet>();
    };
    UIActionSheet* sheet = ask();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), QStringLiteral("Uninstall Notes?"));
    EXPECT_TRUE(sheet->isShownFromBarButtonItem());
    EXPECT_EQ(sheet->anchorView(), barButton());
    EXPECT_FALSE(vc->deleteIndexPath());
    ASSERT_TRUE(vc->deletePath());
    EXPECT_EQ(vc->deletePath()->back()->name(), "Notes");
    QTest::mouseClick(sheet->buttonAtIndex(sheet->cancelButtonIndex()), Qt::LeftButton);
    spin(50);
    EXPECT_EQ(shown<UIActionSheet>(), nullptr);
    EXPECT_FALSE(vc->deletePath());
    EXPECT_EQ(nav()->topViewController(), vc);

    sheet = ask();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->buttonAtIndex(sheet->destructiveButtonIndex()), Qt::LeftButton);
    ASSERT_TRUE(waitForDelete());
    ASSERT_TRUE(
        waitFor([this, apps] { return nav()->topViewController() == apps && !nav()->isTransitioning(); }));
    EXPECT_EQ(nav()->viewControllers().size(), 2u);
    EXPECT_FALSE(exists("/private/var/mobile/Applications/B2"));
    EXPECT_EQ(apps->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(rowNamed(apps, "Notes"), -1);
    EXPECT_EQ(subtitle(apps), text(sizeText(apps->currentPath()->back()->size())));
}

// A folder where one file cannot be removed: the others go, the alert says
// so, and the row shows what is left; once the file is freed, Delete again
// finishes it.
TEST_F(DeleteFlow, PartlyFailedFolderShowsWhatIsLeftAndCanBeFinished) {
    file("Others/old/locked/d.bin", "/private/var/junk/old/locked/d.bin", 2000);
    std::string locked = tree.host("/private/var/junk/old/locked");
    // The removal runs with the test's own rights (the device root is not
    // "/"): as root they are taken down to nobody's for the delete, who may
    // empty old/ but not old/locked/; otherwise old/locked/ is made read-only.
    bool asNobody = geteuid() == 0;
    if (asNobody) {
        ASSERT_EQ(chown(tree.host("/private/var/junk/old").c_str(), kNobody, kNobody), 0);
    } else {
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    }
    ZVDViewController* vc = openPath({"Others"});
    ASSERT_NE(vc, nullptr);
    long old = rowNamed(vc, "old");
    uint64_t total = root->size();
    pressBarButton();
    struct Rights {
        bool lowered = false;
        explicit Rights(bool lower) { lowered = lower && seteuid(kNobody) == 0; }
        ~Rights() {
            if (lowered && seteuid(0) != 0) std::abort();
        }
    };
    {
        Rights rights(asNobody);
        ASSERT_EQ(rights.lowered, asNobody);
        commitRowDelete(vc, old);
        ASSERT_TRUE(waitForDelete());
    }
    UIAlertView* alert = shown<UIAlertView>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), QStringLiteral("Delete failed"));
    EXPECT_EQ(alert->message(), QStringLiteral("Deletion failed for some or all of the files."));
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), QStringLiteral("Close"));
    EXPECT_FALSE(exists("/private/var/junk/old/a.bin"));
    EXPECT_FALSE(exists("/private/var/junk/old/b.bin"));
    EXPECT_TRUE(exists("/private/var/junk/old/locked/d.bin"));
    old = rowNamed(vc, "old");
    ASSERT_GE(old, 0);
    EXPECT_EQ(vc->currentNodes()[size_t(old)]->size(), 2000u);
    EXPECT_EQ(cell(vc, old)->detailTextLabel()->text(), text(sizeText(2000)));
    EXPECT_EQ(subtitle(vc), text(sizeText(15100 - 10000)));
    EXPECT_EQ(root->size(), total - 10000);

    QTest::mouseClick(alert->buttonAtIndex(0), Qt::LeftButton);
    spin(20);
    EXPECT_EQ(shown<UIAlertView>(), nullptr);
    EXPECT_TRUE(vc->tableView()->isEditing());

    // Freed, the rest goes: no "No such file or directory" for the files
    // already gone.
    if (!asNobody) {
        ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
    }
    commitRowDelete(vc, old);
    ASSERT_TRUE(waitForDelete());
    EXPECT_EQ(shown<UIAlertView>(), nullptr);
    EXPECT_EQ(rowNamed(vc, "old"), -1);
    EXPECT_FALSE(exists("/private/var/junk/old"));
    EXPECT_EQ(root->size(), total - 12000);
}

namespace {

// Packages installed with the real dpkg into the device tree's own database:
// "lone", "base", and "user" that depends on "base".
class PackageDeleteFlow : public DeleteFlow {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "installing the test packages needs root";
        DeleteFlow::SetUp();
        tree.dir("/private/var/lib/dpkg/info");
        tree.dir("/private/var/lib/dpkg/updates");
        tree.write("/private/var/lib/dpkg/status", "");
        std::vector<std::string> install{
            "dpkg", "--root=" + tree.root(), "--admindir=" + admin(), "--force-not-root", "--log=/dev/null",
            "-i"};
        for (const char* name : {"lone", "base", "user"}) {
            install.push_back(build(name, std::string(name) == "user" ? "base" : ""));
            file(std::string("Cydia Packages/") + name + "/data", std::string("/usr/share/") + name + "/data",
                 0);
        }
        ASSERT_EQ(runCommand(install), 0);
        // Root's dpkg under a device tree runs as the database's owner, never
        // as root: the tree is nobody's.
        ASSERT_EQ(lchown(tree.root().c_str(), 65534, 65534), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
            ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    std::string admin() const { return tree.host("/private/var/lib/dpkg"); }
    std::string build(const std::string& name, const std::string& depends) {
        std::string src = debs.root() + "/" + name;
        debs.write("/" + name + "/usr/share/" + name + "/data", name);
        std::string control =
            "Package: " + name + "\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <test@example.org>\n" +
            "Description: throwaway test package\n" + (depends.empty() ? "" : "Depends: " + depends + "\n");
        debs.write("/" + name + "/DEBIAN/control", control);
        std::string deb = src + ".deb";
        EXPECT_EQ(runCommand({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", src, deb}), 0) << name;
        return deb;
    }
    bool installed(const std::string& name) const {
        return runCommand({"dpkg-query", "--admindir=" + admin(), "-W", name}) == 0;
    }
    // Answers the uninstall question of a row with "Uninstall".
    void uninstallRow(ZVDViewController* vc, long r) {
        commitRowDelete(vc, r);
        ASSERT_TRUE(waitFor([] { return shown<UIActionSheet>() != nullptr; }));
        ASSERT_TRUE(waitForDelete());
        UIActionSheet* sheet = shown<UIActionSheet>();
        QTest::mouseClick(sheet->buttonAtIndex(sheet->destructiveButtonIndex()), Qt::LeftButton);
        EXPECT_TRUE(deleting());
        ASSERT_NE(deletingPanel(vc), nullptr);
        EXPECT_EQ(deletingPanel(vc)->text(), QStringLiteral("Deleting"));
        EXPECT_FALSE(vc->deletePath());
        ASSERT_TRUE(waitForDelete(60000));
    }

    TempTree debs;
};

} // namespace

// "Uninstall" runs the package removal: a package others depend on stays,
// with the dependency message; one alone goes, and its row with it.
TEST_F(PackageDeleteFlow, UninstallRemovesAPackageOrSaysWhoNeedsIt) {
    ZVDViewController* vc = openPath({"Cydia Packages"});
    ASSERT_NE(vc, nullptr);
    pressBarButton();
    ASSERT_EQ(vc->tableView()->numberOfRowsInSection(0), 3);

    uninstallRow(vc, rowNamed(vc, "base"));
    UIAlertView* alert = shown<UIAlertView>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), QStringLiteral("Delete failed"));
    EXPECT_EQ(alert->message(), QStringLiteral("base is required by user"));
    EXPECT_EQ(alert->buttonTitleAtIndex(0), QStringLiteral("Close"));
    EXPECT_TRUE(installed("base"));
    EXPECT_EQ(vc->tableView()->numberOfRowsInSection(0), 3);
    EXPECT_GE(rowNamed(vc, "base"), 0);
    QTest::mouseClick(alert->buttonAtIndex(0), Qt::LeftButton);
    spin(20);

    uninstallRow(vc, rowNamed(vc, "lone"));
    EXPECT_EQ(shown<UIAlertView>(), nullptr);
    EXPECT_FALSE(installed("lone"));
    EXPECT_FALSE(exists("/usr/share/lone/data"));
    EXPECT_EQ(vc->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(rowNamed(vc, "lone"), -1);
    EXPECT_TRUE(vc->tableView()->isEditing());
}

// The red "Delete" of a package's own screen: after the uninstall the screen
// is gone and the list below it has one package fewer.
TEST_F(PackageDeleteFlow, RedDeleteOnItsOwnScreenPopsIt) {
    ZVDViewController* vc = openPath({"Cydia Packages", "lone"});
    ASSERT_NE(vc, nullptr);
    auto* list = qobject_cast<ZVDViewController*>(nav()->viewControllers()[1]);
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 3);
    pressBarButton();
    ASSERT_TRUE(waitFor([] { return shown<UIActionSheet>() != nullptr; }));
    ASSERT_TRUE(waitForDelete());
    UIActionSheet* sheet = shown<UIActionSheet>();
    EXPECT_EQ(sheet->title(), QStringLiteral("Uninstall lone?"));
    EXPECT_EQ(sheet->anchorView(), barButton());
    QTest::mouseClick(sheet->buttonAtIndex(sheet->destructiveButtonIndex()), Qt::LeftButton);
    ASSERT_TRUE(waitForDelete(60000));
    ASSERT_TRUE(
        waitFor([this, list] { return nav()->topViewController() == list && !nav()->isTransitioning(); }));
    EXPECT_EQ(nav()->viewControllers().size(), 2u);
    EXPECT_FALSE(installed("lone"));
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(rowNamed(list, "lone"), -1);
}

// The rings in the pie's place follow a row's delete as the pie does.
TEST_F(DeleteFlow, TheRingsFollowARowDelete) {
    ScreenRings::setRingsChosen(true);
    struct Reset {
        ~Reset() { ScreenRings::setRingsChosen(false); }
    } reset;
    ZVDViewController* vc = openPath({"Others"});
    ASSERT_NE(vc, nullptr);
    auto drawn = [vc](const std::string& name) {
        for (const RingSegment& s : vc->rings()->layout())
            if (!s.nodes.empty() && s.nodes.front()->name() == name) return true;
        return false;
    };
    ASSERT_TRUE(vc->rings()->isShown());
    ASSERT_TRUE(drawn("old"));
    pressBarButton();
    commitRowDelete(vc, rowNamed(vc, "old"));
    ASSERT_TRUE(waitForDelete());
    EXPECT_EQ(rowNamed(vc, "old"), -1);
    EXPECT_FALSE(drawn("old"));
}
