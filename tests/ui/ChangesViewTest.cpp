// --compare in the window: once the scan has finished, Ctrl+G opens the
// "Changes" view of what grew since the earlier scan, largest growth first.
#include <QAction>
#include <QDialog>
#include <QTest>
#include <QTreeWidget>

#include "ScreenSupport.h"
#include "app/ZVDAppDelegate.h"
#include "scan/ScanFileSystem.h"

using namespace screens;

namespace {

class ChangesView : public ScreenTest {
protected:
    void TearDown() override {
        ZVDViewController::setEarlierScan(Ref<ZVDNode>());
        delegate_.reset();
        ScreenTest::TearDown();
    }
    std::unique_ptr<ZVDAppDelegate> delegate_;
};

TEST_F(ChangesView, CtrlGListsWhatGrewMostAfterTheScan) {
    Ref<ZVDNode> earlier = ZVDNode::init();
    earlier->setName("Disk");
    addFile(*earlier, "Logs/x.log", 500);
    addFile(*earlier, "Photos/a.jpg", 3000);
    ZVDViewController::setEarlierScan(earlier);
    delegate_ = launchDelegate([] {
        return std::make_shared<ScanSession>([](ScanSession& s) {
            auto lock = lockTreeForReading();
            addFile(*s.root(), "Logs/x.log", 400);
            addFile(*s.root(), "Photos/a.jpg", 5048);
            addFile(*s.root(), "Photos/b.jpg", 1000);
        });
    });
    ASSERT_TRUE(delegate_);
    ZVDViewController* vc = delegate_->rootNodeController();
    ASSERT_TRUE(
        waitFor([&] { return vc->view()->findChild<QAction*>(QStringLiteral("changesAction")) != nullptr; }));
    // Each row's second line: its size, then its change.
    UITableViewCell* first = vc->cellForRowAtIndexPath(vc->tableView(), NSIndexPath::indexPathForRow(0, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->detailTextLabel()->text().toStdString(), "5.9 kB  +3 kB");
    delete first; // asked of the data source, not the table: the caller's
    QTest::keyClick(delegate_->window(), Qt::Key_G, Qt::ControlModifier);
    QTreeWidget* list = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("changesView") && w->isVisible())
                list = w->findChild<QTreeWidget*>(QStringLiteral("changesList"));
        return list != nullptr;
    }));
    ASSERT_EQ(list->topLevelItemCount(), 3);
    auto row = [&](int i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        return (item->text(0) + " | " + item->text(1) + " | " + item->text(2)).toStdString();
    };
    // Photos grew by both its files; Logs shrank and is not listed.
    EXPECT_EQ(row(0), "+3 kB | 5.9 kB | Photos");
    EXPECT_EQ(row(1), "+2 kB | 4.9 kB | Photos/a.jpg");
    EXPECT_EQ(row(2), "new | 1000 B | Photos/b.jpg");
    list->window()->close();
}

TEST_F(ChangesView, WithoutAnEarlierScanThereIsNone) {
    delegate_ = launchDelegate([] {
        return std::make_shared<ScanSession>([](ScanSession& s) {
            auto lock = lockTreeForReading();
            addFile(*s.root(), "Logs/x.log", 400);
        });
    });
    ASSERT_TRUE(delegate_);
    ZVDViewController* vc = delegate_->rootNodeController();
    ASSERT_TRUE(waitFor([&] { return vc->doneScan(); }));
    EXPECT_EQ(vc->view()->findChild<QAction*>(QStringLiteral("changesAction")), nullptr);
}

} // namespace
