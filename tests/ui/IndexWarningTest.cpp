// A scan index that could not be loaded is named on the first screen once
// the scan is done: the subtitle's tooltip.
#include <sys/stat.h>

#include "ScreenSupport.h"
#include "support/TempTree.h"

using namespace screens;

namespace {

class IndexWarning : public ScreenTest {
protected:
    void TearDown() override {
        EXPECT_TRUE(waitFor([] { return UIApplication::sharedApplication().backgroundTaskCount() == 0; }));
        foundation::setDeviceRoot("/");
        ScreenTest::TearDown();
    }
    QString tooltipAfterScan(const TempTree& tree) {
        EXPECT_TRUE(foundation::setDeviceRoot(tree.root()));
        ZVDViewController* vc = ZVDViewController::controller();
        showInWindow(vc);
        EXPECT_TRUE(waitFor([&] { return vc->doneScan(); }));
        QWidget* title = vc->navigationItem()->titleView();
        return title ? title->toolTip() : QStringLiteral("(no title view)");
    }
};

TEST_F(IndexWarning, TheSubtitleNamesAnIndexThatCouldNotBeLoaded) {
    TempTree tree;
    tree.deviceLayout();
    tree.file("/private/var/mobile/Library/SMS/Attachments/aa/IMG_1.jpg", 3);
    ASSERT_EQ(mkfifo(tree.host("/private/var/mobile/Library/SMS/sms.db").c_str(), 0644), 0);
    EXPECT_EQ(tooltipAfterScan(tree),
              "messages database /private/var/mobile/Library/SMS/sms.db: not a regular file");
}

TEST_F(IndexWarning, NoTooltipWhenEveryIndexLoaded) {
    TempTree tree;
    tree.deviceLayout();
    tree.file("/usr/bin/tool", 4);
    EXPECT_EQ(tooltipAfterScan(tree), "");
}

} // namespace
