// The browser model every front end draws: listing order, slices, colours,
// delete offers and type-ahead, on trees built in memory.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "browse/BrowserModel.h"
#include "model/PathAtom.h"
#include "support/AddFile.h"

namespace {

using browse::BrowserModel;
using browse::SliceColor;

// A root "Disk" with n folder children "C<i>" whose sizes grow with i, so
// creation order and size order are opposite.
Ref<ZVDNode> growingChildren(size_t n) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    for (size_t i = 0; i < n; ++i)
        addFile(*root, "C" + std::to_string(i) + "/f", (i + 1) * 100);
    return root;
}

std::vector<std::string> names(const std::vector<Ref<ZVDNode>>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes)
        out.push_back(n->name());
    return out;
}

void showRoot(BrowserModel& model, const Ref<ZVDNode>& root, bool done) {
    model.setRoot(root);
    model.setCurrentPath(NodePath{root});
    model.setDoneScan(done);
    model.updateDataWithNode(root);
}

TEST(BrowserModel, WhileScanningThePieKeepsCreationOrderAndTheRowsSortBySize) {
    Ref<ZVDNode> root = growingChildren(3);
    root->setSort(false); // the root while the scan runs
    BrowserModel model;
    model.setRoot(root);
    model.setCurrentPath(NodePath{root});
    std::vector<std::string> pieOrder;
    model.updateDataWithNode(root, [&] { pieOrder = names(model.currentNodes()); });
    EXPECT_EQ(pieOrder, (std::vector<std::string>{"C0", "C1", "C2"}));
    EXPECT_EQ(names(model.currentNodes()), (std::vector<std::string>{"C2", "C1", "C0"}));
    // Row 0 is C2, created third: its badge follows its creation index.
    EXPECT_EQ(model.sliceColorAtIndex(0), (SliceColor{2, 0}));
    EXPECT_EQ(model.sliceCount(), BrowserModel::kScanSlices);
}

TEST(BrowserModel, ScannedSlicesAreTheEightLargestAndTheRemainder) {
    struct Case {
        size_t children;
        uint64_t slice7, slice8;
    };
    // Sizes by position once sorted: child count n, largest (n*100) first.
    for (Case c : {Case{0, 0, 0}, Case{8, 100, 0}, Case{9, 200, 100}, Case{20, 1300, 7800}}) {
        SCOPED_TRACE(c.children);
        BrowserModel model;
        showRoot(model, growingChildren(c.children), true);
        EXPECT_EQ(model.sliceCount(), BrowserModel::kSlices);
        EXPECT_EQ(model.sliceValue(7), c.slice7);
        EXPECT_EQ(model.sliceValue(8), c.slice8);
        EXPECT_EQ(model.sliceValue(9), 0u);
        EXPECT_EQ(model.sliceText(8), "");
        EXPECT_EQ(model.nodesOfSlice(8).size(), c.children > 8 ? c.children - 8 : 0);
        if (c.children > 0) {
            EXPECT_EQ(model.sliceText(0), "C" + std::to_string(c.children - 1));
        }
        EXPECT_EQ(model.sliceColorAtIndex(7), (SliceColor{7, 0}));
        EXPECT_EQ(model.sliceColorAtIndex(8), (SliceColor{-1, 0}));
        EXPECT_EQ(model.sliceColorAtIndex(15), (SliceColor{-1, 0}));
    }
    EXPECT_EQ(BrowserModel::sliceOfRow(7), 7u);
    EXPECT_EQ(BrowserModel::sliceOfRow(15), 8u);
}

TEST(BrowserModel, ScanTimeColoursGetPalerFromTheTenthCategory) {
    BrowserModel model;
    Ref<ZVDNode> root = growingChildren(17);
    root->setSort(false);
    showRoot(model, root, false);
    auto rowOf = [&](const std::string& name) { return *model.rowOfNode(root->child(name)); };
    EXPECT_EQ(model.sliceColorAtIndex(rowOf("C8")), (SliceColor{8, 0}));
    EXPECT_EQ(model.sliceColorAtIndex(rowOf("C9")), (SliceColor{1, 1}));
    EXPECT_EQ(model.sliceColorAtIndex(rowOf("C16")), (SliceColor{0, 2}));
    // Beyond the listing, the slice's own index.
    EXPECT_EQ(model.sliceColorAtIndex(20), (SliceColor{4, 2}));
    // Entry 1 at half saturation: 112, 168, 88.
    browse::Rgb pale = browse::sliceRgb({1, 1});
    EXPECT_NEAR(pale.red * 255, 112, 0.6);
    EXPECT_NEAR(pale.green * 255, 168, 0.6);
    EXPECT_NEAR(pale.blue * 255, 88, 0.6);
}

TEST(BrowserModel, TheDeleteButtonAndTheRowsKindsFollowThePath) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, "Others/tmp/a", 10);
    addFile(*root, "Applications/Notes/Notes.app/Info.plist", 10);
    addFile(*root, "Message Attachments/Previews/p", 10);
    addFile(*root, "Message Attachments/IMG 1", 10);
    BrowserModel model;
    showRoot(model, root, true);
    EXPECT_EQ(model.deleteButton(), BrowserModel::DeleteButton::None);
    EXPECT_EQ(model.deleteKindOfRow(0), DeleteKindNone);
    EXPECT_EQ(model.deleteKindOfRow(99), DeleteKindNone);

    Ref<ZVDNode> apps(root->child("Applications"));
    model.setCurrentPath(NodePath{root, apps});
    model.updateDataWithNode(apps);
    EXPECT_EQ(model.deleteButton(), BrowserModel::DeleteButton::Edit);
    EXPECT_EQ(model.deleteKindOfRow(0), DeleteKindApp);
    model.setCurrentPath(model.pathWithChild(model.nodeAtRow(0)));
    EXPECT_EQ(model.deleteButton(), BrowserModel::DeleteButton::Delete);

    Ref<ZVDNode> attachments(root->child("Message Attachments"));
    model.setCurrentPath(NodePath{root, attachments});
    model.updateDataWithNode(attachments);
    std::optional<size_t> previews = model.rowOfNode(attachments->child("Previews"));
    ASSERT_TRUE(previews);
    EXPECT_EQ(model.deleteKindOfRow(long(*previews)), DeleteKindNone);
    EXPECT_EQ(model.deleteKindOfRow(long(1 - *previews)), DeleteKindParent);
}

// A saved scan (--load) is not this machine's tree: nothing is offered for
// deletion, and the root's subtitle says when it was made.
TEST(BrowserModel, ASavedScanOffersNoDeleteAndNamesItsTime) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, "Applications/Notes/Notes.app/Info.plist", 10);
    BrowserModel model;
    showRoot(model, root, true);
    model.setSavedScan(1798927800); // 2027-01-02T22:10:00Z
    EXPECT_EQ(model.subtitle(4096), "10 B used out of 4 kB, scanned 2027-01-02 22:10 UTC");
    model.setSavedScan(0); // a document without the header: no time to tell
    EXPECT_EQ(model.subtitle(4096), "10 B used out of 4 kB");
    Ref<ZVDNode> apps(root->child("Applications"));
    model.setCurrentPath(NodePath{root, apps});
    model.updateDataWithNode(apps);
    EXPECT_EQ(model.deleteButton(), BrowserModel::DeleteButton::None);
    EXPECT_EQ(model.deleteKindOfRow(0), DeleteKindNone);
    model.setCurrentPath(model.pathWithChild(model.nodeAtRow(0)));
    EXPECT_EQ(model.deleteButton(), BrowserModel::DeleteButton::None);
    EXPECT_EQ(model.subtitle(4096), "10 B");
}

TEST(BrowserModel, SubtitleFileCountsAndShares) {
    Ref<ZVDNode> root = growingChildren(2);
    addFile(*root, "C1/g", 100);
    BrowserModel model;
    showRoot(model, root, true);
    EXPECT_EQ(model.subtitle(4096), "400 B used out of 4 kB");
    EXPECT_DOUBLE_EQ(model.shareOfShown(100), 25.0);
    Ref<ZVDNode> c1 = model.nodeAtRow(0);
    EXPECT_EQ(model.filesBelow(*c1), 2u);
    // A relisting counts again: a file filed meanwhile is seen.
    addFile(*root, "C1/h", 100);
    EXPECT_EQ(model.filesBelow(*c1), 2u);
    model.updateDataWithNode(root);
    EXPECT_EQ(model.filesBelow(*c1), 3u);
    model.setCurrentPath(model.pathWithChild(c1));
    EXPECT_EQ(model.subtitle(4096), "400 B");
}

TEST(BrowserModel, TypeAheadFindsTheFirstRowByPrefixWithoutCase) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, "beta/f", 300);
    addFile(*root, "Bravo/f", 200);
    addFile(*root, "alpha/f", 100);
    BrowserModel model;
    showRoot(model, root, true);
    EXPECT_EQ(model.rowStartingWith("B"), 0u);
    EXPECT_EQ(model.rowStartingWith("br"), 1u);
    EXPECT_EQ(model.rowStartingWith("ALP"), 2u);
    EXPECT_EQ(model.rowStartingWith("x"), std::nullopt);
    EXPECT_EQ(model.rowStartingWith(""), std::nullopt);

    browse::TypeAhead typing(400);
    EXPECT_EQ(typing.type("b", 1000), "b");
    EXPECT_EQ(typing.type("r", 1300), "br");
    EXPECT_EQ(typing.type("a", 1800), "a"); // after a pause: a new search
}

} // namespace
