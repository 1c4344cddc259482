// The window's menus, status bar and rescans as a user meets them: each menu
// item does what its key does, the items are off where they would do nothing
// and while input is held off, the status bar follows a slow scan to its end
// or its stop, and F5 comes back to where the user was.
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <thread>

#include "ScreenSupport.h"
#include "app/MenuBar.h"
#include "app/ZVDAppDelegate.h"
#include "model/SizeText.h"
#include "platform/uikit/UIActionSheet.h"
#include "scan/ScanFileSystem.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"
#include "ui/FindPanel.h"
#include "ui/ScanStatusBar.h"
#include "ui/ScreenPath.h"
#include "ui/UINavigationItem+Subtitle.h"

using namespace screens;

namespace {

// A scan that files the tree the test gives for each session (numbered from
// 1), reports its progress, and, while held, waits for the test's go.
struct ScriptedScan {
    std::atomic<int> sessions{0};
    std::atomic<bool> held{false};
    std::atomic<bool> go{false};
    std::atomic<bool> reported{false};
    std::function<void(ZVDNode&, int)> fill = [](ZVDNode& root, int) {
        addFile(root, "Logs/x.log", 500);
        addFile(root, "Logs/old/y.log", 300);
        addFile(root, "Photos/a.jpg", 3000);
        addFile(root, "Photos/b.jpg", 1000);
        addFile(root, "Others/var/mobile/notes.txt", 200);
    };
    ZVDViewController::SessionFactory factory() {
        return [this] { return std::make_shared<ScanSession>([this](ScanSession& s) { walk(s); }); };
    }
    void walk(ScanSession& s) {
        int n = ++sessions;
        {
            auto lock = lockTreeForReading();
            fill(*s.root(), n);
        }
        s.addProgress(5, 5000, 7);
        PathAtom* folder = PathAtom::make(nullptr, "/private/var/mobile");
        s.setFolder(folder);
        folder->release();
        reported = true;
        while (held && !go && !s.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

class WindowControls : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The chart choice is remembered in a settings file of the test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settings_.root()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(settings_.root()));
        ScreenRings::setRingsChosen(false);
    }
    void TearDown() override {
        scan_.go = true;
        while (UIApplication::sharedApplication().isIgnoringInteractionEvents())
            UIApplication::sharedApplication().endIgnoringInteractionEvents();
        if (delegate_) {
            EXPECT_TRUE(waitFor([this] { return delegate_->rootNodeController()->doneScan(); }));
            delegate_.reset();
        }
        ZVDViewController::setDiskUsage(false);
        ScreenRings::setRingsChosen(false);
        EXPECT_TRUE(waitFor([] { return UIApplication::sharedApplication().backgroundTaskCount() == 0; }));
        ScreenTest::TearDown();
    }
    void launch(bool wait = true) {
        delegate_ = launchDelegate(scan_.factory());
        ASSERT_NE(delegate_, nullptr);
        if (wait) {
            ASSERT_TRUE(waitFor([this] { return root()->doneScan(); }));
        }
    }
    ZVDViewController* root() const { return delegate_->rootNodeController(); }
    MenuBar* menus() const { return delegate_->menuBar(); }
    QAction* action(const char* name) const { return menus()->action(name); }
    UINavigationController* nav() const {
        return qobject_cast<UINavigationController*>(delegate_->window()->rootViewController());
    }
    ZVDViewController* top() const { return qobject_cast<ZVDViewController*>(nav()->topViewController()); }
    // The names of the screens on the stack below "Disk".
    std::vector<std::string> stackNames() const {
        return namesBelowRoot(top()->currentPath().value_or(NodePath{}));
    }
    void openPath(const std::vector<std::string>& names) {
        size_t found = 0;
        openScreensAlongPath(nav(), names, &found);
        ASSERT_EQ(found, names.size());
        spin(1);
    }
    // The key as the user presses it where the keyboard is.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        UIWindow* w = delegate_->window();
        w->activateWindow();
        EXPECT_TRUE(waitFor([w] { return QApplication::activeWindow() == w; }, 2000));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : top()->tableView(), Qt::Key(key), mods);
        spin(1);
    }

    TempTree settings_;
    ScriptedScan scan_;
    std::unique_ptr<ZVDAppDelegate> delegate_;
};

} // namespace

// Each item with a key, chosen from its menu and then by its key: the same
// change each time.
TEST_F(WindowControls, EachMenuItemDoesWhatItsKeyDoes) {
    launch();
    struct Case {
        const char* action;
        int key;
        Qt::KeyboardModifiers mods;
        QString shown;                    // the key as the menu shows it
        std::function<void()> prepare;    // the screen it acts on
        std::function<int()> measure;     // what the item changes
        std::function<void()> reset = {}; // undoes what it opened
    };
    auto logs = [this] {
        openPath({"Logs"});
        press(Qt::Key_Down); // the keyboard's row: the first
    };
    auto onRoot = [this] { openPath({}); };
    const Case cases[] = {
        {"rescanAction", Qt::Key_F5, Qt::NoModifier, QStringLiteral("F5"), onRoot,
         [this] { return scan_.sessions.load(); }},
        {"diskUsageAction", Qt::Key_D, Qt::ControlModifier, QStringLiteral("Ctrl+D"), onRoot,
         [] { return int(ZVDViewController::diskUsage()); }},
        {"openFolderAction", Qt::Key_O, Qt::ControlModifier, QStringLiteral("Ctrl+O"), onRoot,
         [this] {
             auto* d = delegate_->window()->findChild<QFileDialog*>(QStringLiteral("openFolderDialog"));
             return int(d && d->isVisible());
         },
         [this] {
             if (auto* d = delegate_->window()->findChild<QFileDialog*>(QStringLiteral("openFolderDialog")))
                 d->reject();
             spin(1);
         }},
        {"findAction", Qt::Key_F, Qt::ControlModifier, QStringLiteral("Ctrl+F"), onRoot,
         [this] { return int(menus()->findPanel()->isVisible()); },
         [this] { menus()->findPanel()->dismiss(); }},
        {"editModeAction", Qt::Key_E, Qt::ControlModifier, QStringLiteral("Ctrl+E"), logs,
         [this] { return int(top()->tableView()->isEditing()); }},
        {"deleteAction", Qt::Key_Delete, Qt::ShiftModifier, QStringLiteral("Shift+Del"), logs,
         [this] { return int(top()->actionSheet() != nullptr); },
         [this] {
             top()->actionSheet()->dismissWithClickedButtonIndex(top()->actionSheet()->cancelButtonIndex(),
                                                                 false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QAction* a = action(c.action);
        ASSERT_NE(a, nullptr);
        // The key beside the item: its own shortcut, or after the tab.
        QString text = a->text().contains(QLatin1Char('\t')) ? a->text().section(QLatin1Char('\t'), 1)
                                                             : a->shortcut().toString();
        EXPECT_EQ(text, c.shown);
        for (bool byKey : {false, true}) {
            SCOPED_TRACE(byKey ? "key" : "menu");
            ASSERT_TRUE(waitFor([this] { return root()->doneScan(); }));
            c.prepare();
            menus()->updateActions();
            ASSERT_TRUE(a->isEnabled());
            int before = c.measure();
            if (byKey)
                press(c.key, c.mods);
            else
                a->trigger();
            EXPECT_TRUE(waitFor([&] { return c.measure() != before; }, 2000));
            if (c.reset) c.reset();
        }
    }

    // Stop, while a scan runs: by the menu, and by Escape.
    scan_.held = true;
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Escape" : "Stop");
        scan_.go = false;
        scan_.reported = false;
        action("rescanAction")->trigger();
        ASSERT_TRUE(waitFor([this] { return scan_.reported.load(); }));
        menus()->updateActions();
        ASSERT_TRUE(action("stopAction")->isEnabled());
        EXPECT_EQ(action("stopAction")->text().section(QLatin1Char('\t'), 1), QStringLiteral("Esc"));
        if (byKey)
            press(Qt::Key_Escape);
        else
            action("stopAction")->trigger();

        ASSERT_TRUE(waitFor([this] { return root()->doneScan(); }, 3000));
        EXPECT_TRUE(root()->scanStopped());
        EXPECT_FALSE(action("stopAction")->isEnabled());
    }
}

TEST_F(WindowControls, CloseAndQuitCloseTheWindowByMenuOrKey) {
    for (const char* name : {"closeWindowAction", "quitAction"})
        for (bool byKey : {false, true}) {
            SCOPED_TRACE(std::string(name) + (byKey ? " key" : " menu"));
            launch();
            QAction* a = action(name);
            ASSERT_NE(a, nullptr);
            if (byKey)
                press(a->shortcut()[0].key(), a->shortcut()[0].keyboardModifiers());
            else
                a->trigger();
            EXPECT_FALSE(delegate_->window()->isVisible());
            delegate_.reset();
        }
}

// Items that would do nothing are off; while input is held off (a delete
// under way) every item but Stop and Quit is, and their keys do nothing.
TEST_F(WindowControls, ItemsAreOffWhereTheyDoNothingAndWhileInputIsHeldOff) {
    launch();
    menus()->updateActions();
    // On the first screen no row (a category) can be deleted, nor edited.
    EXPECT_FALSE(action("deleteAction")->isEnabled());
    EXPECT_FALSE(action("editModeAction")->isEnabled());
    EXPECT_FALSE(action("stopAction")->isEnabled());
    EXPECT_TRUE(action("exportJsonAction")->isEnabled());
    openPath({"Logs"});
    press(Qt::Key_Down);
    menus()->updateActions();
    EXPECT_TRUE(action("editModeAction")->isEnabled());
    // The keyboard's row: the folder "old" and the file "x.log" can both go.
    EXPECT_TRUE(action("deleteAction")->isEnabled());

    std::vector<QAction*> all;
    std::function<void(QMenu*)> collect = [&](QMenu* m) {
        for (QAction* a : m->actions()) {
            if (a->menu())
                collect(a->menu());
            else if (!a->isSeparator())
                all.push_back(a);
        }
    };
    for (QAction* top : menus()->actions())
        if (top->menu()) collect(top->menu());
    EXPECT_GE(all.size(), 20u);

    int sessions = scan_.sessions;
    UIApplication::sharedApplication().beginIgnoringInteractionEvents();
    for (QAction* a : all)
        EXPECT_EQ(a->isEnabled(), a->objectName() == QStringLiteral("quitAction"))
            << a->objectName().toStdString();
    press(Qt::Key_F5);
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(scan_.sessions.load(), sessions);
    EXPECT_FALSE(menus()->findPanel()->isVisible());
    // Quit waits for the delete to end, then closes the window.
    action("quitAction")->trigger();
    EXPECT_TRUE(delegate_->window()->isVisible());
    UIApplication::sharedApplication().endIgnoringInteractionEvents();
    EXPECT_FALSE(delegate_->window()->isVisible());
    EXPECT_TRUE(action("rescanAction")->isEnabled());
}

// A slow scan: the counts, the folder being read and the clock until the
// end; after a stop, "(stopped)" in the bar and in the subtitle.
TEST_F(WindowControls, TheStatusBarFollowsTheScanToItsStop) {
    scan_.held = true;
    launch(false);
    ScanStatusBar* bar = menus()->statusBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(delegate_->window()->statusBar(), bar);
    const QString counts =
        QStringLiteral("5 files, ") + QString::fromStdString(sizeText(5000)) + QStringLiteral(", 7 folders");
    ASSERT_TRUE(waitFor([&] { return bar->countsText() == counts; }, 2000))
        << bar->countsText().toStdString();
    EXPECT_EQ(bar->folderText(), QStringLiteral("/private/var/mobile"));
    EXPECT_TRUE(bar->elapsedText().startsWith(QStringLiteral("0:0")));
    // Still there after the first refresh took the "Scanning" panel away.
    ASSERT_TRUE(waitFor([&] { return root()->scanHUD() == nullptr; }, 4000));
    ASSERT_TRUE(bar->stopButton()->isVisible());
    EXPECT_EQ(bar->countsText(), counts);
    QTest::mouseClick(bar->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return root()->doneScan(); }, 3000));
    EXPECT_EQ(bar->countsText(), counts + QStringLiteral(" (stopped)"));
    EXPECT_FALSE(bar->stopButton()->isVisible());
    EXPECT_TRUE(bar->elapsedText().startsWith(QStringLiteral("scanned in 0:0")));
    EXPECT_TRUE(Subtitle::subtitle(root()->navigationItem()).endsWith(QStringLiteral(" (stopped)")));

    // Sizes as the disk counts them say so there too; a whole scan has no "(stopped)".
    scan_.held = false;
    action("diskUsageAction")->trigger();
    ASSERT_TRUE(waitFor([this] { return root()->doneScan(); }));
    EXPECT_EQ(bar->screen(), root());
    EXPECT_EQ(bar->countsText(), counts + QStringLiteral(" \u00b7 disk usage"));
    EXPECT_FALSE(Subtitle::subtitle(root()->navigationItem()).contains(QStringLiteral("stopped")));
    EXPECT_EQ(ScanStatusBar::durationText(3723000), QStringLiteral("1:02:03"));
    EXPECT_EQ(ScanStatusBar::durationText(59999), QStringLiteral("0:59"));
}

// F5 on a deep screen: once the new scan is done, the same screens again,
// or as many of them as the new tree still has.
TEST_F(WindowControls, RescanReturnsToTheSamePathOrTheDeepestPartLeft) {
    scan_.fill = [](ZVDNode& root, int session) {
        addFile(root, "Photos/a.jpg", 3000);
        addFile(root, session < 3 ? "Others/var/mobile/notes.txt" : "Others/var/root/notes.txt", 200);
    };
    launch();
    openPath({"Others", "var", "mobile"});
    scan_.held = true;
    press(Qt::Key_F5);
    EXPECT_EQ(nav()->viewControllers().size(), 1u); // while the scan runs
    scan_.go = true;
    ASSERT_TRUE(waitFor([this] { return root()->doneScan(); }));
    EXPECT_EQ(stackNames(), (std::vector<std::string>{"Others", "var", "mobile"}));
    EXPECT_EQ(nav()->viewControllers().size(), 4u);
    EXPECT_EQ(delegate_->window()->windowTitle(), QStringLiteral("mobile \u2014 diskpie"));
    // "mobile" has gone from the third tree: its folder's screen instead.
    action("rescanAction")->trigger();
    ASSERT_TRUE(waitFor([this] { return root()->doneScan(); }));
    EXPECT_EQ(scan_.sessions.load(), 3);
    EXPECT_EQ(stackNames(), (std::vector<std::string>{"Others", "var"}));
    // Another folder is another device: its first screen.
    TempTree device;
    device.deviceLayout();
    ASSERT_TRUE(menus()->openFolder(QString::fromStdString(device.root())));
    ASSERT_TRUE(waitFor([this] { return root()->doneScan(); }));
    EXPECT_EQ(foundation::deviceRoot(), device.root());
    EXPECT_EQ(nav()->viewControllers().size(), 1u);
}

// The file menu's dialogs and what their answers do.
TEST_F(WindowControls, OpenExportAndSaveThroughTheirDialogs) {
    launch();
    TempTree out;
    struct Case {
        const char* action;
        const char* dialog;
        std::string file;
        std::function<bool(const QByteArray&)> holds;
    };
    const Case cases[] = {
        {"exportJsonAction", "exportJsonDialog", out.root() + "/tree.json",
         [](const QByteArray& b) {
             return b.startsWith("{") && b.contains("\"name\"") && b.contains("a.jpg");
         }},
        {"saveReportAction", "saveReportDialog", out.root() + "/report.txt",
         [](const QByteArray& b) { return b.startsWith("Disk") && b.contains("Photos"); }},
        {"saveScreenshotAction", "saveScreenshotDialog", out.root() + "/shot.png",
         [](const QByteArray& b) { return b.startsWith("\x89PNG"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        action(c.action)->trigger();
        auto* dialog = delegate_->window()->findChild<QFileDialog*>(QString::fromLatin1(c.dialog));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        dialog->selectFile(QString::fromStdString(c.file));
        QMetaObject::invokeMethod(dialog, "accept");
        QFile f(QString::fromStdString(c.file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(c.holds(f.readAll()));
        spin(1);
    }
    // A file that cannot be written: a message and a log line, nothing else.
    LogCapture log;
    EXPECT_FALSE(menus()->exportTo(ExportFormat::Json, QString::fromStdString(out.root() + "/none/x.json")));
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.rfind("Export failed: ", 0) == 0;
    EXPECT_TRUE(logged);

    action("openFolderAction")->trigger();
    auto* dialog = delegate_->window()->findChild<QFileDialog*>(QStringLiteral("openFolderDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->reject();
}

// Ctrl+F: as the user types, the whole tree's matches largest first; Return
// or a click opens the screen holding the match, the match selected.
TEST_F(WindowControls, FindListsTheMatchesAndOpensTheChosenOnesFolder) {
    launch();
    press(Qt::Key_F, Qt::ControlModifier);
    FindPanel* find = menus()->findPanel();
    ASSERT_TRUE(find->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), find->field());
    auto shown = [find] {
        std::vector<std::string> names;
        for (const browse::FindMatch& m : find->matches())
            names.push_back(m.categoryPath());
        return names;
    };
    struct Case {
        const char* typed;
        std::vector<std::string> matches;
        QString status;
    };
    const Case cases[] = {
        {"JPG", {"Photos/a.jpg", "Photos/b.jpg"}, QStringLiteral("2 matches")},
        {"*.log", {"Logs/x.log", "Logs/old/y.log"}, QStringLiteral("2 matches")},
        {"o",
         {"Photos", "Logs", "Logs/x.log", "Logs/old", "Logs/old/y.log", "Others", "Others/var/mobile",
          "Others/var/mobile/notes.txt"},
         QStringLiteral("8 matches")},
        {"nothing like it", {}, QStringLiteral("No matches")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        find->field()->clear();
        QTest::keyClicks(find->field(), QString::fromLatin1(c.typed));
        ASSERT_TRUE(waitFor([find] { return find->isCurrent(); }, 2000));
        EXPECT_EQ(shown(), c.matches);
        EXPECT_EQ(find->statusText(), c.status);
        EXPECT_EQ(find->results()->topLevelItemCount(), int(c.matches.size()));
    }
    // Return opens the first match's folder with the match selected.
    find->field()->setText(QStringLiteral("*.log"));
    ASSERT_TRUE(waitFor([find] { return find->isCurrent(); }, 2000));
    QTest::keyClick(find->field(), Qt::Key_Return);
    EXPECT_FALSE(find->isVisible());
    ASSERT_EQ(stackNames(), (std::vector<std::string>{"Logs"}));
    auto selected = [this] {
        std::optional<NSIndexPath> ip = top()->tableView()->indexPathForSelectedRow();
        return ip ? top()->currentNodes()[size_t(ip->row)]->name() : std::string();
    };
    EXPECT_EQ(selected(), "x.log");
    // A click on the second: from wherever the user is.
    action("findAction")->trigger();
    ASSERT_TRUE(waitFor([find] { return find->isCurrent() && find->matches().size() == 2; }, 2000));
    QTreeWidgetItem* second = find->results()->topLevelItem(1);
    QRect at = find->results()->visualItemRect(second);
    QTest::mouseClick(find->results()->viewport(), Qt::LeftButton, {}, at.center());
    ASSERT_EQ(stackNames(), (std::vector<std::string>{"Logs", "old"}));
    EXPECT_EQ(selected(), "y.log");
}

TEST_F(WindowControls, FindShowsTheLargestFewHundredAndCountsTheRest) {
    scan_.fill = [](ZVDNode& root, int) {
        for (int i = 0; i < 350; ++i)
            addFile(root, "Others/many/f" + std::to_string(i), uint64_t(1000 + i));
    };
    launch();
    FindPanel* find = menus()->findPanel();
    action("findAction")->trigger();
    QTest::keyClicks(find->field(), QStringLiteral("f"));
    ASSERT_TRUE(waitFor([find] { return find->isCurrent(); }, 2000));
    ASSERT_EQ(find->results()->topLevelItemCount(), int(browse::kFindLimit));
    EXPECT_EQ(find->results()->topLevelItem(0)->text(0), QStringLiteral("f349"));
    EXPECT_EQ(find->results()->topLevelItem(0)->text(2), QStringLiteral("Others/many"));
    EXPECT_EQ(find->statusText(), QStringLiteral("The largest 300 of 350 matches (50 more)"));
    // Escape closes it; the find waits for a finished scan.
    QTest::keyClick(find->field(), Qt::Key_Escape);
    EXPECT_FALSE(find->isVisible());
    scan_.held = true;
    scan_.go = false;
    action("rescanAction")->trigger();
    menus()->updateActions();
    EXPECT_FALSE(action("findAction")->isEnabled());
    scan_.go = true;
    ASSERT_TRUE(waitFor([this] { return root()->doneScan(); }));
    EXPECT_TRUE(action("findAction")->isEnabled());
}

// The View menu's choices apply to every open screen and the chart is
// remembered; Help's boxes tell the keys and the version.
TEST_F(WindowControls, ChartPaletteAndHelpItems) {
    launch();
    openPath({"Photos"});
    std::vector<ZVDViewController*> screens;
    for (UIViewController* vc : nav()->viewControllers())
        screens.push_back(qobject_cast<ZVDViewController*>(vc));
    action("ringsAction")->trigger();
    for (ZVDViewController* s : screens) {
        EXPECT_TRUE(s->rings()->isShown());
        EXPECT_TRUE(s->chart()->isHidden());
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("view/chart")).toString(), QStringLiteral("rings"));
    EXPECT_TRUE(action("ringsAction")->isChecked());
    action("pieAction")->trigger();
    for (ZVDViewController* s : screens)
        EXPECT_FALSE(s->rings()->isShown());
    EXPECT_EQ(QSettings().value(QStringLiteral("view/chart")).toString(), QStringLiteral("pie"));

    const QColor desktop = QApplication::palette().color(QPalette::Base);
    action("darkPaletteAction")->trigger();
    EXPECT_LT(QApplication::palette().color(QPalette::Base).lightness(), 60);
    EXPECT_TRUE(action("darkPaletteAction")->isChecked());
    action("systemPaletteAction")->trigger();
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), desktop);

    struct Box {
        const char* action;
        const char* box;
        QString holds;
    };
    for (const Box& b : {Box{"shortcutsAction", "shortcutsBox", QStringLiteral("Ctrl+F")},
                         Box{"aboutAction", "aboutBox", QStringLiteral("diskpie")}}) {
        SCOPED_TRACE(b.action);
        action(b.action)->trigger();
        auto* box = delegate_->window()->findChild<QMessageBox*>(QString::fromLatin1(b.box));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->text().contains(b.holds));
        box->close();
    }
}
