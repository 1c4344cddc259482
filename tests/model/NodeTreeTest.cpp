// The node tree: insertion sums and replacements, creation indexes, category
// paths taken as they are, removal, listing order, and very deep paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/NodeInserter.h"
#include "model/PathAtom.h"
#include "model/ZVDNode.h"
#include "platform/foundation/DeviceRoot.h"
#include "scan/NodeFiles.h"
#include "support/TempTree.h"

namespace {

// Files of known sizes in a temporary folder; the device root is "/", so
// their host paths are their device paths.
class NodeTree : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(foundation::setDeviceRoot("/")); }
    std::string file(const std::string& name, size_t size) { return tree.file("/" + name, size); }
    std::string missing(const std::string& name) { return tree.host("/no-such-" + name); }

    TempTree tree;
};

// The node reached from n by the keys, or null.
ZVDNode* at(ZVDNode* n, const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
        if (!n) return nullptr;
        n = n->child(k);
    }
    return n;
}

std::vector<std::string> names(const std::vector<Ref<ZVDNode>>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes)
        out.push_back(n->name());
    return out;
}

TEST_F(NodeTree, InitGivesTheDefaults) {
    Ref<ZVDNode> n = ZVDNode::init();
    EXPECT_EQ(n->name(), "");
    EXPECT_FALSE(n->hasFilename());
    EXPECT_EQ(n->size(), 0u);
    EXPECT_EQ(n->index(), 0u);
    EXPECT_TRUE(n->sort());
    EXPECT_EQ(n->childCount(), 0u);
    EXPECT_TRUE(n->getNodes().empty());
}

TEST_F(NodeTree, InsertionAddsTheSizeOnEveryLevelAndReturnsIt) {
    Ref<ZVDNode> root = ZVDNode::init();
    std::string a = file("a.jpg", 1000);
    EXPECT_EQ(addNode(*root, "Photos/DCIM/a.jpg", a), 1000u);
    EXPECT_EQ(root->size(), 1000u);
    ZVDNode* photos = at(root.get(), {"Photos"});
    ZVDNode* dcim = at(root.get(), {"Photos", "DCIM"});
    ZVDNode* leaf = at(root.get(), {"Photos", "DCIM", "a.jpg"});
    ASSERT_TRUE(photos && dcim && leaf);
    EXPECT_EQ(photos->size(), 1000u);
    EXPECT_EQ(photos->index(), 0u);
    EXPECT_EQ(dcim->size(), 1000u);
    EXPECT_EQ(dcim->index(), 0u);
    EXPECT_EQ(leaf->size(), 1000u);
    EXPECT_EQ(leaf->filename(), a);
    EXPECT_EQ(leaf->name(), "a.jpg");
    // Inner nodes that were never leaves have no filename.
    EXPECT_FALSE(photos->hasFilename());
    EXPECT_FALSE(dcim->hasFilename());
    EXPECT_FALSE(root->hasFilename());
}

// A sequence of insertions and the sizes it leaves.
struct InsertCase {
    const char* label;
    std::vector<std::pair<std::string, size_t>> inserts; // category path, file size (SIZE_MAX: no such file)
    std::vector<std::pair<std::vector<std::string>, uint64_t>> sizes; // node keys from the root, size
    uint64_t rootSize;
};

class NodeTreeInsert : public NodeTree, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(NodeTreeInsert, LeavesTheSizes) {
    const InsertCase& c = GetParam();
    Ref<ZVDNode> root = ZVDNode::init();
    int i = 0;
    std::string last;
    for (const auto& [path, size] : c.inserts) {
        std::string name = "f" + std::to_string(i++);
        last = size == SIZE_MAX ? missing(name) : file(name, size);
        EXPECT_EQ(addNode(*root, path, last), size == SIZE_MAX ? 0u : size) << path;
    }
    EXPECT_EQ(root->size(), c.rootSize);
    for (const auto& [keys, size] : c.sizes) {
        ZVDNode* n = at(root.get(), keys);
        ASSERT_NE(n, nullptr) << keys.back();
        EXPECT_EQ(n->size(), size) << keys.back();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeTreeInsert,
    ::testing::Values(
        // The second file under one category path replaces the leaf's size;
        // the nodes above count both.
        InsertCase{"SameLeafTwice", {{"A/x", 10}, {"A/x", 30}}, {{{"A"}, 40}, {{"A", "x"}, 30}}, 40},
        // A file that does not exist: a leaf of size 0, totals unchanged.
        InsertCase{"MissingFile", {{"A/x", 10}, {"A/gone", SIZE_MAX}}, {{{"A"}, 10}, {{"A", "gone"}, 0}}, 10},
        // No "/": the direct child is the leaf.
        InsertCase{"NoSlash", {{"leaf", 7}}, {{{"leaf"}, 7}}, 7},
        // A leaf insertion onto a node with children replaces its size.
        InsertCase{"InnerBecomesLeaf",
                   {{"A/b/c", 10}, {"A/b", 3}},
                   {{{"A"}, 13}, {{"A", "b"}, 3}, {{"A", "b", "c"}, 10}},
                   13},
        // An insertion through a leaf adds to its size and gives it children.
        InsertCase{"LeafGetsChildren",
                   {{"A/b", 3}, {"A/b/c", 10}},
                   {{{"A"}, 13}, {{"A", "b"}, 13}, {{"A", "b", "c"}, 10}},
                   13},
        // Components are taken as they are.
        InsertCase{"DoubleSlash", {{"a//b", 5}}, {{{"a"}, 5}, {{"a", ""}, 5}, {{"a", "", "b"}, 5}}, 5},
        InsertCase{"TrailingSlash", {{"a/", 5}}, {{{"a"}, 5}}, 5},
        InsertCase{"Empty", {{"", 5}}, {{{""}, 5}}, 5},
        InsertCase{"LeadingSlash", {{"/a", 5}}, {{{""}, 5}, {{"", "a"}, 5}}, 5},
        InsertCase{"TwoTrailingSlashes", {{"a//", 5}}, {{{"a"}, 5}, {{"a", ""}, 5}}, 5}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(NodeTree, UnnormalisedComponentsMakeTheNodesTheyName) {
    Ref<ZVDNode> root = ZVDNode::init();
    std::string f = file("f", 5);
    addNode(*root, "a//b", f);
    ZVDNode* a = at(root.get(), {"a"});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->childCount(), 1u);
    EXPECT_FALSE(a->hasFilename());
    ZVDNode* empty = a->child("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->name(), "");
    EXPECT_EQ(at(empty, {"b"})->filename(), f);

    Ref<ZVDNode> r2 = ZVDNode::init();
    addNode(*r2, "a/", f);
    ASSERT_NE(r2->child("a"), nullptr);
    EXPECT_EQ(r2->child("a")->childCount(), 0u);
    EXPECT_EQ(r2->child("a")->filename(), f);

    Ref<ZVDNode> r3 = ZVDNode::init();
    addNode(*r3, "", f);
    ASSERT_EQ(r3->childCount(), 1u);
    EXPECT_EQ(r3->child("")->filename(), f);
}

TEST_F(NodeTree, ReplacingALeafKeepsTheLastFile) {
    Ref<ZVDNode> root = ZVDNode::init();
    std::string first = file("first", 10), second = file("second", 30);
    addNode(*root, "A/x", first);
    addNode(*root, "A/x", second);
    EXPECT_EQ(at(root.get(), {"A", "x"})->filename(), second);
    EXPECT_EQ(at(root.get(), {"A"})->childCount(), 1u);
}

TEST_F(NodeTree, LeafThatGetsChildrenKeepsItsFilename) {
    Ref<ZVDNode> root = ZVDNode::init();
    std::string leafFile = file("leaf", 3);
    addNode(*root, "A/b", leafFile);
    addNode(*root, "A/b/c", file("c", 10));
    EXPECT_EQ(at(root.get(), {"A", "b"})->filename(), leafFile);
}

TEST_F(NodeTree, MissingFileStillGetsItsFilename) {
    Ref<ZVDNode> root = ZVDNode::init();
    std::string gone = missing("x");
    EXPECT_EQ(addNode(*root, "A/x", gone), 0u);
    ZVDNode* leaf = at(root.get(), {"A", "x"});
    ASSERT_NE(leaf, nullptr);
    EXPECT_TRUE(leaf->hasFilename());
    EXPECT_EQ(leaf->filename(), gone);
}

TEST_F(NodeTree, SizeIsTheFollowedLinksLength) {
    // The status call follows symbolic links: a link to a 100-byte file counts 100.
    Ref<ZVDNode> root = ZVDNode::init();
    std::string target = file("target", 100);
    tree.symlink(target, "/link");
    EXPECT_EQ(addNode(*root, "A/link", tree.host("/link")), 100u);
}

TEST_F(NodeTree, IndexIsTheCreationOrderAmongSiblings) {
    Ref<ZVDNode> root = ZVDNode::init();
    std::string f = file("f", 1);
    addNode(*root, "Logs/x", f);
    addNode(*root, "Apps/y", f);
    addNode(*root, "Logs/z", f);
    EXPECT_EQ(at(root.get(), {"Logs"})->index(), 0u);
    EXPECT_EQ(at(root.get(), {"Apps"})->index(), 1u);
    EXPECT_EQ(at(root.get(), {"Logs", "x"})->index(), 0u);
    EXPECT_EQ(at(root.get(), {"Logs", "z"})->index(), 1u);
    EXPECT_EQ(at(root.get(), {"Apps", "y"})->index(), 0u);
}

TEST_F(NodeTree, ManyChildrenKeepTheirIndexesAndAreFoundAgain) {
    // Enough siblings that the children map grows several times.
    Ref<ZVDNode> root = ZVDNode::init();
    std::string f = file("f", 2);
    const size_t count = 1000;
    for (size_t i = 0; i < count; ++i)
        addNode(*root, "c" + std::to_string(i), f);
    for (size_t i = 0; i < count; ++i)
        addNode(*root, "c" + std::to_string(i) + "/inner", f);
    EXPECT_EQ(root->childCount(), count);
    EXPECT_EQ(root->size(), 4 * count);
    for (size_t i = 0; i < count; ++i) {
        ZVDNode* c = root->child("c" + std::to_string(i));
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->index(), i);
        EXPECT_EQ(c->size(), 4u);
    }
}

TEST_F(NodeTree, GetNodesOrdersBySizeOrByIndex) {
    Ref<ZVDNode> root = ZVDNode::init();
    addNode(*root, "small", file("s", 1));
    addNode(*root, "large", file("l", 300));
    addNode(*root, "middle", file("m", 20));
    EXPECT_EQ(names(root->getNodes()), (std::vector<std::string>{"large", "middle", "small"}));
    root->setSort(false);
    EXPECT_EQ(names(root->getNodes()), (std::vector<std::string>{"small", "large", "middle"}));
    root->setSort(true);
    EXPECT_EQ(names(root->getNodes()), (std::vector<std::string>{"large", "middle", "small"}));
}

TEST_F(NodeTree, GetNodesOrdersManyChildren) {
    // Past the map's small form the children are no longer stored in
    // creation order; the listing must still be.
    Ref<ZVDNode> root = ZVDNode::init();
    std::vector<std::string> files;
    for (int s = 0; s < 40; ++s)
        files.push_back(file("f" + std::to_string(s), static_cast<size_t>((s * 7) % 40)));
    for (int i = 0; i < 40; ++i)
        addNode(*root, "n" + std::to_string(i), files[static_cast<size_t>(i)]);
    root->setSort(false);
    auto byIndex = root->getNodes();
    ASSERT_EQ(byIndex.size(), 40u);
    for (size_t i = 0; i < byIndex.size(); ++i)
        EXPECT_EQ(byIndex[i]->name(), "n" + std::to_string(i));
    root->setSort(true);
    auto bySize = root->getNodes();
    ASSERT_EQ(bySize.size(), 40u);
    EXPECT_TRUE(
        std::is_sorted(bySize.begin(), bySize.end(),
                       [](const Ref<ZVDNode>& a, const Ref<ZVDNode>& b) { return a->size() > b->size(); }));
}

TEST_F(NodeTree, CompareSizeAndIndex) {
    Ref<ZVDNode> a = ZVDNode::init(), b = ZVDNode::init();
    a->setSize(5);
    b->setSize(9);
    a->setIndex(3);
    b->setIndex(1);
    EXPECT_EQ(a->compareSize(*b), NSComparisonResult::NSOrderedDescending);
    EXPECT_EQ(b->compareSize(*a), NSComparisonResult::NSOrderedAscending);
    EXPECT_EQ(a->compareSize(*a), NSComparisonResult::NSOrderedSame);
    EXPECT_EQ(a->compareIndex(*b), NSComparisonResult::NSOrderedDescending);
    EXPECT_EQ(b->compareIndex(*a), NSComparisonResult::NSOrderedAscending);
    EXPECT_EQ(b->compareIndex(*b), NSComparisonResult::NSOrderedSame);
    // Sizes are compared as unsigned 64-bit values.
    a->setSize(UINT64_MAX);
    EXPECT_EQ(a->compareSize(*b), NSComparisonResult::NSOrderedAscending);
}

TEST_F(NodeTree, AccessorsKeepWhatIsSet) {
    Ref<ZVDNode> root = ZVDNode::init();
    addNode(*root, "key/leaf", file("f", 4));
    ZVDNode* key = root->child("key");
    key->setName("Shown Name");
    EXPECT_EQ(key->name(), "Shown Name");
    // The name shown is not the key it is stored under.
    EXPECT_EQ(root->child("key"), key);
    key->setFilename("/some/path");
    EXPECT_EQ(key->filename(), "/some/path");
    // A filename on an inner node leaves its children as they were.
    ASSERT_NE(key->child("leaf"), nullptr);
    EXPECT_EQ(key->getNodes().size(), 1u);
    key->clearFilename();
    EXPECT_FALSE(key->hasFilename());
    EXPECT_EQ(key->child("leaf")->filename(), tree.host("/f"));
    addNode(*root, "key/other", file("g", 2));
    EXPECT_EQ(key->childCount(), 2u);
    key->setFilename("/again");
    EXPECT_EQ(key->filename(), "/again");
    EXPECT_EQ(key->getNodes().size(), 2u);
    key->setSize(UINT64_MAX);
    EXPECT_EQ(key->size(), UINT64_MAX);
    key->setIndex(SIZE_MAX);
    EXPECT_EQ(key->index(), SIZE_MAX);
}

TEST_F(NodeTree, NodePathKeepsItsNodesAfterTheTreeIsGone) {
    std::string f = file("f", 6);
    NodePath path;
    {
        Ref<ZVDNode> root = ZVDNode::init();
        addNode(*root, "A/b/c", f);
        path = {root, Ref<ZVDNode>(root->child("A")), Ref<ZVDNode>(at(root.get(), {"A", "b"}))};
    }
    // Only the path holds them now; the subtree below its last node lives too.
    path.erase(path.begin());
    EXPECT_EQ(path[0]->name(), "A");
    EXPECT_EQ(path[1]->size(), 6u);
    ASSERT_NE(path[1]->child("c"), nullptr);
    EXPECT_EQ(path[1]->child("c")->filename(), f);
}

TEST_F(NodeTree, NamesOfFreedNodesDoNotReappear) {
    // A name set on a node goes with it; nodes made later (perhaps in the
    // same memory) show their own key.
    std::string f = file("f", 1);
    for (int round = 0; round < 50; ++round) {
        Ref<ZVDNode> root = ZVDNode::init();
        addNode(*root, "k" + std::to_string(round) + "/x", f);
        root->child("k" + std::to_string(round))->setName("Renamed");
        root->child("k" + std::to_string(round))->child("x")->setName("Renamed");
    }
    Ref<ZVDNode> root = ZVDNode::init();
    for (int i = 0; i < 200; ++i)
        addNode(*root, "n" + std::to_string(i) + "/y", f);
    int renamed = 0;
    for (const auto& c : root->getNodes()) {
        renamed += c->name() == "Renamed";
        for (const auto& g : c->getNodes())
            renamed += g->name() == "Renamed";
    }
    EXPECT_EQ(renamed, 0);
    EXPECT_EQ(root->name(), "");
}

TEST_F(NodeTree, SumsSaturate) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setSize(UINT64_MAX - 1);
    addNode(*root, "A/x", file("f", 5));
    EXPECT_EQ(root->size(), UINT64_MAX);
    addNode(*root, "A/y", file("g", 1));
    EXPECT_EQ(root->size(), UINT64_MAX);
    EXPECT_EQ(root->child("A")->size(), 6u);
}

// Root -> A (x 100, y 20), B (z 7).
class NodeTreeRemove : public NodeTree {
protected:
    void SetUp() override {
        NodeTree::SetUp();
        root = ZVDNode::init();
        addNode(*root, "A/x", file("x", 100));
        addNode(*root, "A/y", file("y", 20));
        addNode(*root, "B/z", file("z", 7));
    }
    std::vector<uint64_t> allSizes() {
        return {root->size(),
                at(root.get(), {"A"})->size(),
                at(root.get(), {"A", "x"})->size(),
                at(root.get(), {"A", "y"})->size(),
                at(root.get(), {"B"})->size(),
                at(root.get(), {"B", "z"})->size()};
    }
    Ref<ZVDNode> root;
};

TEST_F(NodeTreeRemove, RemovingWithTheNodePathLowersEveryNodeOnIt) {
    Ref<ZVDNode> a(at(root.get(), {"A"}));
    Ref<ZVDNode> x(at(root.get(), {"A", "x"}));
    NodePath path{root, a, x};
    a->removeNode(x.get(), path);
    EXPECT_EQ(root->size(), 27u);
    EXPECT_EQ(a->size(), 20u);
    EXPECT_EQ(x->size(), 0u);
    EXPECT_EQ(a->child("x"), nullptr);
    EXPECT_EQ(a->childCount(), 1u);
    // The remaining sibling keeps its index; the removed node lives on while
    // the path holds it.
    EXPECT_EQ(a->child("y")->index(), 1u);
    EXPECT_EQ(x->name(), "x");
    EXPECT_EQ(x->filename(), tree.host("/x"));
    EXPECT_EQ(names(a->getNodes()), std::vector<std::string>{"y"});
}

TEST_F(NodeTreeRemove, OnlyTheAffectedNodesChange) {
    Ref<ZVDNode> a(at(root.get(), {"A"}));
    Ref<ZVDNode> x(at(root.get(), {"A", "x"}));
    // Without the receiver or the child among the affected nodes, neither changes.
    a->removeNode(x.get(), NodePath{root});
    EXPECT_EQ(root->size(), 27u);
    EXPECT_EQ(a->size(), 120u);
    EXPECT_EQ(x->size(), 100u);
}

TEST_F(NodeTreeRemove, RemovingAWholeSubtreeFreesIt) {
    // Nothing else holds the subtree: it is torn down (ASan checks the frees).
    Ref<ZVDNode> a(at(root.get(), {"A"}));
    NodePath path{root, a};
    root->removeNode(a.get(), path);
    path.clear();
    a = nullptr;
    EXPECT_EQ(root->size(), 7u);
    EXPECT_EQ(names(root->getNodes()), std::vector<std::string>{"B"});
    // A new child after a removal gets the count of children at its creation.
    addNode(*root, "C/w", file("w", 1));
    EXPECT_EQ(root->child("C")->index(), 1u);
}

TEST_F(NodeTreeRemove, SubtractionStopsAtZero) {
    Ref<ZVDNode> b(at(root.get(), {"B"}));
    Ref<ZVDNode> z(at(root.get(), {"B", "z"}));
    b->setSize(3);
    b->removeNode(z.get(), NodePath{b});
    EXPECT_EQ(b->size(), 0u);
}

TEST_F(NodeTreeRemove, BadChildThrowsAndChangesNothing) {
    Ref<ZVDNode> a(at(root.get(), {"A"}));
    Ref<ZVDNode> x(at(root.get(), {"A", "x"}));
    Ref<ZVDNode> stranger = ZVDNode::init();
    stranger->setSize(5);
    struct Case {
        const char* label;
        ZVDNode* receiver;
        ZVDNode* node;
    };
    const Case cases[] = {
        {"not a child at all", a.get(), stranger.get()},
        {"a grandchild", root.get(), x.get()},
        {"the receiver itself", a.get(), a.get()},
        {"a sibling's child", at(root.get(), {"B"}), x.get()},
        {"null", a.get(), nullptr},
    };
    const std::vector<uint64_t> before = allSizes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.receiver->removeNode(c.node, NodePath{root, a, x});
            ADD_FAILURE() << "no exception";
        } catch (const ZVDException& e) {
            EXPECT_STREQ(ZVDException::name, "ZVDException");
            EXPECT_STREQ(e.what(), "Unexpected number of keys in node");
            EXPECT_EQ(e.reason(), "Unexpected number of keys in node");
        }
        EXPECT_EQ(allSizes(), before);
        EXPECT_EQ(a->childCount(), 2u);
        EXPECT_EQ(root->childCount(), 2u);
    }
    // Removing the same node twice: the second time it is no longer a child.
    a->removeNode(x.get(), NodePath{root, a, x});
    const std::vector<uint64_t> after{root->size(), a->size(), x->size()};
    EXPECT_THROW(a->removeNode(x.get(), NodePath{root, a, x}), ZVDException);
    EXPECT_EQ((std::vector<uint64_t>{root->size(), a->size(), x->size()}), after);
}

TEST_F(NodeTree, RemovalFromALargeMapKeepsTheOthersReachable) {
    // Removing children from the grown (hashed) form of the map must leave
    // every other child findable, so later insertions reuse it.
    Ref<ZVDNode> root = ZVDNode::init();
    std::string f = file("f", 1);
    const int count = 300;
    for (int i = 0; i < count; ++i)
        addNode(*root, "k" + std::to_string(i), f);
    for (int i = 0; i < count; i += 3) {
        Ref<ZVDNode> c(root->child("k" + std::to_string(i)));
        ASSERT_TRUE(c);
        root->removeNode(c.get(), NodePath{root});
    }
    EXPECT_EQ(root->childCount(), static_cast<size_t>(count - count / 3));
    EXPECT_EQ(root->getNodes().size(), root->childCount());
    for (int i = 0; i < count; ++i) {
        ZVDNode* c = root->child("k" + std::to_string(i));
        if (i % 3 == 0) {
            EXPECT_EQ(c, nullptr) << i;
        } else {
            ASSERT_NE(c, nullptr) << i;
            EXPECT_EQ(c->index(), static_cast<size_t>(i));
        }
    }
    // Re-inserting under existing keys makes no new child.
    for (int i = 1; i < count; i += 3)
        addNode(*root, "k" + std::to_string(i) + "/more", f);
    EXPECT_EQ(root->childCount(), static_cast<size_t>(count - count / 3));
}

// A canonical text of a subtree: key, size, index, filename, children by index.
void dump(const ZVDNode& n, int depth, std::string& out) {
    out += std::string(size_t(depth), ' ') + "[" + std::string(n.key()) + "] " + std::to_string(n.size()) +
           " #" + std::to_string(n.index()) + " " + (n.hasFilename() ? n.filename() : "-") + "\n";
    std::vector<const ZVDNode*> children;
    n.forEachChild([&](const ZVDNode& c) { children.push_back(&c); });
    std::sort(children.begin(), children.end(), [](auto* x, auto* y) { return x->index() < y->index(); });
    for (const ZVDNode* c : children)
        dump(*c, depth + 1, out);
}

// One inserter reuses the nodes of the last folder; whatever the order of
// folders, it must leave the tree that each insertion made alone leaves.
TEST(NodeInserter, ReusingTheLastFolderLeavesTheTreeOfSingleInsertions) {
    const std::vector<std::pair<std::string, uint64_t>> inserts = {
        {"A/b/f1", 1},    {"A/b/f2", 2},  {"A/bc/f3", 3},
        {"A/b/f4", 4},                                // a folder, a sibling with its prefix
        {"/f5", 5},       {"f6", 6},      {"/f7", 7}, // the folder "" and no folder
        {"a/", 8},        {"a/x", 9},     {"a//", 10},
        {"a//y", 11}, // trailing slashes, empty keys
        {"A/b/f1/g", 12}, {"A/b/f1", 13}, {"A/b", 14},
        {"A/b/f2", 15}, // leaves and folders trading places
        {"", 16},         {"Z/f", 17},    {"A/b/f4", 18},
    };
    PathAtom* dir = PathAtom::make(nullptr, "/real/dir");
    Ref<ZVDNode> batched = ZVDNode::init(), single = ZVDNode::init();
    {
        // The sizes of the folders above the last are complete when it ends.
        ZVDNode::Inserter inserter(*batched);
        for (size_t i = 0; i < inserts.size(); ++i) {
            const auto& [category, size] = inserts[i];
            // Alternate the two ways a leaf holds its file.
            if (i % 2) {
                EXPECT_EQ(inserter.addNodeInDirectory(category, dir, size), size);
                single->addNodeInDirectory(category, dir, size);
            } else {
                PathAtom* file = PathAtom::make(dir, "file" + std::to_string(i));
                EXPECT_EQ(inserter.addNode(category, file, size), size);
                single->addNode(category, file, size);
                file->release();
            }
        }
    }
    dir->release();
    std::string got, want;
    dump(*batched, 0, got);
    dump(*single, 0, want);
    EXPECT_EQ(got, want);
    EXPECT_EQ(batched->size(), 171u);
    ZVDNode* b = at(batched.get(), {"A", "b"});
    ASSERT_NE(b, nullptr);
    // The leaf insertion onto the folder replaced its size with 14; two more
    // files went through it since.
    EXPECT_EQ(b->size(), 14u + 15u + 18u);
    EXPECT_EQ(at(batched.get(), {"A", "b", "f1"})->size(), 13u);
    EXPECT_EQ(at(batched.get(), {"a", ""})->filename(), "/real/dir/");
}

// Like dump, but children in the order the tree visits them (their table's
// placement), which decides the listing order of equal sizes.
void dumpVisits(const ZVDNode& n, int depth, std::string& out) {
    out += std::string(size_t(depth), ' ') + "[" + std::string(n.key()) + "] " + std::to_string(n.size()) +
           " #" + std::to_string(n.index()) + " " + (n.hasFilename() ? n.filename() : "-") + "\n";
    n.forEachChild([&](const ZVDNode& c) { dumpVisits(c, depth + 1, out); });
}

// A run files each name into one folder as single insertions of folder/name
// would: the same nodes, sizes, indexes, files and visiting order, whatever
// the folder held before (nothing, a full linear table, a hashed one near
// its growth), however many files come, whether the expected count is
// right, and when names are already there or repeat within the run.
TEST(NodeInserter, RunsLeaveTheTreeAndVisitingOrderOfSingleInsertions) {
    struct Case {
        int before;   // children n0, n1, ... already in the folder
        int first;    // the run's names are n<first>, n<first + 1>, ...
        int files;    // in the run
        int expected; // the count the run is told to expect
        bool repeat;  // every fifth name of the run repeats the one before
    };
    const Case cases[] = {
        {0, 0, 1, 1, false},        {0, 0, 16, 16, false},          {0, 0, 17, 17, false},
        {0, 0, 3000, 3000, false},  {0, 0, 3000, 0, false},         {0, 0, 40, 4000, false},
        {3, 3, 30, 30, false},      {16, 16, 1, 1, false},          {16, 0, 16, 16, false},
        {16, 8, 20, 20, true},      {20, 20, 5, 5, false},          {24, 24, 1, 1, false},
        {23, 10, 50, 50, true},     {100, 90, 100, 100, false},     {1000, 0, 1000, 1000, false},
        {1000, 995, 10, 10, false}, {5000, 4000, 3000, 3000, true},
    };
    std::vector<std::string> runNames;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "before " << c.before << ", first " << c.first << ", files "
                                          << c.files << ", expected " << c.expected);
        PathAtom* dir = PathAtom::make(nullptr, "/real/dir");
        PathAtom* other = PathAtom::make(nullptr, "/other");
        Ref<ZVDNode> run = ZVDNode::init(), single = ZVDNode::init();
        for (int i = 0; i < c.before; ++i) {
            std::string category = "F/sub/n" + std::to_string(i);
            run->addNodeInDirectory(category, other, 1);
            single->addNodeInDirectory(category, other, 1);
        }
        {
            ZVDNode::Inserter inserter(*run);
            runNames.clear();
            inserter.beginRun("F/sub", dir, static_cast<size_t>(c.expected));
            for (int k = 0; k < c.files; ++k) {
                int i = c.first + (c.repeat && k % 5 == 4 ? k - 1 : k);
                std::string name = "n" + std::to_string(i);
                runNames.push_back(name);
                auto size = static_cast<uint64_t>(k % 7 + 2);
                // Either form of the hash places alike.
                uint64_t hash = ZVDNode::Inserter::keyHash(name);
                inserter.addToRun(name, k % 2 ? hash : hash & 0xFFFFFFFFu, size);
                single->addNodeInDirectory("F/sub/" + name, dir, size);
            }
            inserter.endRun();
        }
        dir->release();
        other->release();
        std::string got, want;
        dumpVisits(*run, 0, got);
        dumpVisits(*single, 0, want);
        ASSERT_EQ(got, want);
        ZVDNode* sub = at(run.get(), {"F", "sub"});
        ASSERT_NE(sub, nullptr);
        // Every child is found again after the table was stored back.
        for (int i = 0; i < c.before; ++i)
            ASSERT_NE(sub->child("n" + std::to_string(i)), nullptr) << i;
        for (const std::string& name : runNames)
            ASSERT_NE(sub->child(name), nullptr) << name;
    }
}

// Runs between single insertions, into folders that share leading
// components with the one before (or are inside it, or hold it), the folder
// "" and long runs: the tree of single insertions, including sums that wrap,
// whether a run is ended by endRun, the next run, an insertion or the
// inserter's end.
TEST(NodeInserter, RunsAmongInsertionsLeaveTheTreeOfSingleInsertions) {
    struct Step {
        const char* folder; // a run into it; null: the insertion of path
        const char* path;
        int files;
    };
    const Step steps[] = {
        {"A/b", nullptr, 3},         {"A/b/c", nullptr, 40},    {"A/bc", nullptr, 2},
        {nullptr, "A/b/x", 0},       {"A/b", nullptr, 20},      {"A", nullptr, 1},
        {"", nullptr, 18},           {nullptr, "/y", 0},        {"A/b/c/d", nullptr, 30},
        {"Z", nullptr, 2},           {"A/b/c", nullptr, 50},    {nullptr, "a//", 0},
        {"a/", nullptr, 4},          {"A/b/c", nullptr, 1},     {nullptr, "A/b/c/f3", 0},
        {"A/b/c", nullptr, 5},       {"A/b/c/e", nullptr, 3},   {"A/b/c/d", nullptr, 2},
        {"A/b/c/d/e/f", nullptr, 2}, {"A/b/c/d/e", nullptr, 2}, {"A/b/c/dd/e", nullptr, 2},
        {"A/b/c/d/e", nullptr, 2},
    };
    PathAtom* dir = PathAtom::make(nullptr, "/real/dir");
    Ref<ZVDNode> runs = ZVDNode::init(), single = ZVDNode::init();
    {
        ZVDNode::Inserter inserter(*runs);
        uint64_t size = 1;
        for (size_t s = 0; s < std::size(steps); ++s) {
            const Step& step = steps[s];
            if (!step.folder) {
                inserter.addNodeInDirectory(step.path, dir, size);
                single->addNodeInDirectory(step.path, dir, size);
                continue;
            }
            inserter.beginRun(step.folder, dir, static_cast<size_t>(step.files));
            for (int f = 0; f < step.files; ++f) {
                std::string name = "f" + std::to_string(f);
                // Now and then a size near the top, so the sums wrap.
                size = f % 9 == 8 ? UINT64_MAX - size : size * 3 + 1;
                inserter.addToRun(name, ZVDNode::Inserter::keyHash(name), size);
                single->addNodeInDirectory(std::string(step.folder) + "/" + name, dir, size);
            }
            if (s % 3 == 0) inserter.endRun();
        }
        inserter.beginRun("A/b/c", dir, 1);
        inserter.addToRun("last", ZVDNode::Inserter::keyHash("last"), 5);
        single->addNodeInDirectory("A/b/c/last", dir, 5);
        // Ended by the inserter's end.
    }
    dir->release();
    std::string got, want;
    dumpVisits(*runs, 0, got);
    dumpVisits(*single, 0, want);
    EXPECT_EQ(got, want);
    EXPECT_EQ(runs->size(), single->size());
    EXPECT_EQ(at(runs.get(), {"A", "b", "c", "last"})->filename(), "/real/dir/last");
}

TEST_F(NodeTree, DeepCategoryPathInsertsAndTearsDownWithoutRecursion) {
    // 50,000 components: insertion, listing and teardown must not use the
    // call stack per level.
    const size_t depth = 50000;
    std::string path;
    path.reserve(depth * 2);
    for (size_t i = 0; i < depth; ++i) {
        if (i) path += '/';
        path += 'd';
    }
    std::string f = file("deep", 9);
    {
        Ref<ZVDNode> root = ZVDNode::init();
        EXPECT_EQ(addNode(*root, path, f), 9u);
        EXPECT_EQ(addNode(*root, path + "/more", f), 9u);
        // Every level down to the old leaf holds both files; "more" holds one.
        ZVDNode* n = root.get();
        size_t levels = 0, wrong = 0;
        while (n->childCount() == 1) {
            n = n->getNodes().front().get();
            ++levels;
            wrong += n->size() != (levels <= depth ? 18u : 9u);
        }
        EXPECT_EQ(levels, depth + 1);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(n->filename(), f);
        EXPECT_EQ(root->size(), 18u);
    }
    // A deep subtree held only by a removed node goes when that node does.
    Ref<ZVDNode> root = ZVDNode::init();
    addNode(*root, path, f);
    Ref<ZVDNode> top(root->child("d"));
    root->removeNode(top.get(), NodePath{root});
    EXPECT_EQ(root->size(), 0u);
    top = nullptr;
}

// Every field of a node whatever its width: indexes past 16 and 32 bits, keys
// past a one-byte length, many references, and children tables of every form.
class NodeTreeFields : public ::testing::Test {
protected:
    void SetUp() override { dir = PathAtom::make(nullptr, "/real/dir"); }
    void TearDown() override { dir->release(); }
    std::string fileOf(const std::string& key) const { return "/real/dir/" + key; }
    PathAtom* dir = nullptr;
};

TEST_F(NodeTreeFields, IndexesOfEveryWidthAreKept) {
    // Past 65,535 siblings a creation index is stored apart from the slot;
    // a set index may be wider still. The last child also has a long key.
    Ref<ZVDNode> root = ZVDNode::init();
    const size_t count = 70000;
    const std::string longKey = std::string(300, 'L') + "end";
    {
        ZVDNode::Inserter inserter(*root);
        for (size_t i = 0; i < count; ++i)
            inserter.addNodeInDirectory("F/c" + std::to_string(i), dir, i);
        inserter.addNodeInDirectory("F/" + longKey, dir, 1);
    }
    ZVDNode* folder = root->child("F");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->childCount(), count + 1);
    auto keyOf = [](size_t i) { return "c" + std::to_string(i); };
    for (size_t i : {size_t{0}, size_t{65534}, size_t{65535}, size_t{65536}, count - 1}) {
        ZVDNode* c = folder->child(keyOf(i));
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->index(), i);
        EXPECT_EQ(c->key(), keyOf(i));
        EXPECT_EQ(c->filename(), fileOf(keyOf(i)));
        EXPECT_EQ(c->size(), i);
    }
    ZVDNode* last = folder->child(longKey);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->index(), count);
    EXPECT_EQ(last->name(), longKey);
    EXPECT_EQ(last->filename(), fileOf(longKey));

    const size_t values[] = {0,        1, 65534, 65535, 65536, 0xFFFFFFFEu, 0xFFFFFFFFu, size_t{1} << 32,
                             SIZE_MAX, 7, 65535};
    for (ZVDNode* c : {folder->child(keyOf(3)), folder->child(keyOf(65535)), last}) {
        std::string key(c->key());
        for (size_t v : values) {
            c->setIndex(v);
            EXPECT_EQ(c->index(), v) << key.substr(0, 8);
        }
        EXPECT_EQ(c->key(), key);
        EXPECT_EQ(c->filename(), fileOf(key));
        EXPECT_TRUE(c->hasFilename());
    }
    folder->setSort(false);
    auto byIndex = folder->getNodes();
    ASSERT_EQ(byIndex.size(), count + 1);
    EXPECT_TRUE(
        std::is_sorted(byIndex.begin(), byIndex.end(),
                       [](const Ref<ZVDNode>& a, const Ref<ZVDNode>& b) { return a->index() < b->index(); }));
    EXPECT_EQ(byIndex.back()->key(), keyOf(count - 1));
}

TEST_F(NodeTreeFields, SetIndexesOfFreedNodesDoNotReappear) {
    // Indexes too wide for a node are kept beside it; nodes made later
    // (perhaps in the same memory) show their own creation order.
    for (int round = 0; round < 20; ++round) {
        Ref<ZVDNode> root = ZVDNode::init();
        for (int i = 0; i < 50; ++i)
            root->addNodeInDirectory("k" + std::to_string(i), dir, 1);
        for (const auto& c : root->getNodes())
            c->setIndex(SIZE_MAX - c->index());
    }
    Ref<ZVDNode> root = ZVDNode::init();
    for (int i = 0; i < 200; ++i)
        root->addNodeInDirectory("n" + std::to_string(i), dir, 1);
    size_t wrong = 0;
    for (const auto& c : root->getNodes())
        wrong += "n" + std::to_string(c->index()) != c->key();
    EXPECT_EQ(wrong, 0u);
}

TEST_F(NodeTreeFields, SizesOfEveryWidthAreKeptBesideTheIndex) {
    // A node keeps its size and index in one word: sizes from 2^47 - 1 up
    // are kept apart. Setting one field must leave the other alone, whatever
    // width each has.
    const uint64_t bit47 = uint64_t{1} << 47, bit48 = uint64_t{1} << 48;
    const uint64_t sizes[] = {0,     5,         bit47 - 2,         bit47 - 1,  bit47, bit48 - 1,
                              bit48, bit48 + 1, uint64_t{1} << 63, UINT64_MAX, 7};
    const size_t indexes[] = {0, 3, 65534, 65535, size_t{1} << 32, SIZE_MAX, 1};
    // A leaf, and a folder that also has a file (its handle names a holder
    // of both).
    Ref<ZVDNode> root = ZVDNode::init();
    root->addNodeInDirectory("F/leaf", dir, 1);
    root->addNodeInDirectory("F", dir, 1);
    ZVDNode* folder = root->child("F");
    ZVDNode* leaf = folder->child("leaf");
    for (ZVDNode* n : {leaf, folder}) {
        for (size_t i : indexes)
            for (uint64_t sz : sizes) {
                n->setIndex(i);
                n->setSize(sz);
                EXPECT_EQ(n->size(), sz) << i;
                EXPECT_EQ(n->index(), i) << sz;
                n->setIndex(i ^ 1);
                EXPECT_EQ(n->size(), sz) << i;
            }
        EXPECT_EQ(n->filename(), fileOf(std::string(n->key())));
    }
    EXPECT_EQ(folder->child("leaf"), leaf);
    EXPECT_EQ(leaf->key(), "leaf");
}

TEST_F(NodeTreeFields, HugeSumsAreExact) {
    // Sparse files have huge apparent sizes: folders sum them exactly, single
    // insertions and runs alike, and saturate at 2^64 - 1 (never wrap);
    // removal brings a sum back below the limit of the word.
    const uint64_t big = uint64_t{1} << 47;
    Ref<ZVDNode> root = ZVDNode::init();
    {
        ZVDNode::Inserter inserter(*root);
        for (int i = 0; i < 3; ++i)
            inserter.addNodeInDirectory("A/s" + std::to_string(i), dir, big);
        inserter.beginRun("A/run", dir, 2);
        inserter.addToRun("r0", ZVDNode::Inserter::keyHash("r0"), (uint64_t{1} << 48) - 1);
        inserter.addToRun("r1", ZVDNode::Inserter::keyHash("r1"), 1);
        inserter.endRun();
        inserter.addNodeInDirectory("B/huge", dir, UINT64_MAX - 1);
        // Two single insertions whose sum wraps to exactly 0.
        inserter.addNodeInDirectory("D/deep/x", dir, uint64_t{1} << 63);
        inserter.addNodeInDirectory("D/deep/y", dir, uint64_t{1} << 63);
        inserter.beginRun("C/run", dir, 2);
        inserter.addToRun("c0", ZVDNode::Inserter::keyHash("c0"), UINT64_MAX / 2 + 1);
        inserter.addToRun("c1", ZVDNode::Inserter::keyHash("c1"), UINT64_MAX / 2 + 1);
        inserter.endRun();
    }
    EXPECT_EQ(root->child("C")->child("run")->size(), UINT64_MAX);
    EXPECT_EQ(root->child("C")->size(), UINT64_MAX);
    EXPECT_EQ(root->child("D")->child("deep")->size(), UINT64_MAX);
    EXPECT_EQ(root->child("D")->size(), UINT64_MAX);
    ZVDNode* a = root->child("A");
    EXPECT_EQ(a->child("run")->size(), uint64_t{1} << 48);
    EXPECT_EQ(a->size(), 3 * big + (uint64_t{1} << 48));
    EXPECT_EQ(a->child("run")->child("r0")->size(), (uint64_t{1} << 48) - 1);
    EXPECT_EQ(root->child("B")->size(), UINT64_MAX - 1);
    // 3 * 2^47 + 2^48 + 2^64 - 2: past the largest size, which it stays at.
    EXPECT_EQ(root->size(), UINT64_MAX);
    Ref<ZVDNode> run(a->child("run"));
    a->removeNode(run.get(), NodePath{root, Ref<ZVDNode>(a)});
    EXPECT_EQ(a->size(), 3 * big);
    EXPECT_EQ(root->size(), UINT64_MAX - 2 * big);
    Ref<ZVDNode> s0(a->child("s0"));
    a->removeNode(s0.get(), NodePath{root, Ref<ZVDNode>(a)});
    EXPECT_EQ(a->size(), 2 * big);
    a->addNodeInDirectory("t", dir, 5);
    EXPECT_EQ(a->size(), 2 * big + 5);
}

TEST_F(NodeTreeFields, SizesOfFreedNodesDoNotReappear) {
    // Sizes kept apart go with their node; nodes made later (perhaps in the
    // same memory) start from their own.
    for (int round = 0; round < 20; ++round) {
        Ref<ZVDNode> root = ZVDNode::init();
        for (int i = 0; i < 50; ++i)
            root->addNodeInDirectory("k" + std::to_string(i), dir, UINT64_MAX - i);
    }
    Ref<ZVDNode> root = ZVDNode::init();
    for (int i = 0; i < 200; ++i)
        root->addNodeInDirectory("n" + std::to_string(i), dir, 1);
    size_t wrong = 0;
    for (const auto& c : root->getNodes())
        wrong += c->size() != 1;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(root->size(), 200u);
}

TEST_F(NodeTreeFields, FilesAndChildrenOfEveryFormShareTheNode) {
    // A node's one handle names its file's atom, its children table, or a
    // holder of both; tables too large for a small object and atoms too long
    // for one are reached through the holder. Each way from one form to
    // another keeps the file and every child.
    const std::string longPath = "/" + std::string(600, 'p');
    PathAtom* longDir = PathAtom::make(nullptr, longPath);
    struct Case {
        const char* what;
        bool fileFirst;  // the node has its file before its children
        bool longAtom;   // the file's atom is too long to be a small object
        size_t children; // past 1536 the table is too large for a small object
    };
    const Case cases[] = {
        {"leaf, then a few children", true, false, 3},
        {"leaf, then a large table", true, false, 2000},
        {"few children, then a file, then a large table", false, false, 2000},
        {"large table, then a file", false, false, 2000},
        {"long atom, then children", true, true, 20},
        {"long atom, then a large table", true, true, 2000},
        {"large table, then a long atom", false, true, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PathAtom* atom = c.longAtom ? longDir : dir;
        std::string file = (c.longAtom ? longPath : std::string("/real/dir")) + "/F";
        Ref<ZVDNode> root = ZVDNode::init();
        ZVDNode::Inserter inserter(*root);
        size_t before = c.fileFirst ? 0 : std::min<size_t>(c.children, 5);
        for (size_t i = 0; i < before; ++i)
            inserter.addNodeInDirectory("F/c" + std::to_string(i), dir, 1);
        inserter.addNodeInDirectory("F", atom, 100);
        ZVDNode* f = root->child("F");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->filename(), file);
        inserter.beginRun("F", dir, c.children - before);
        for (size_t i = before; i < c.children; ++i) {
            std::string k = "c" + std::to_string(i);
            inserter.addToRun(k, ZVDNode::Inserter::keyHash(k), 1);
        }
        inserter.endRun();
        EXPECT_EQ(f->filename(), file);
        EXPECT_TRUE(f->fileParts().inDirectory);
        EXPECT_EQ(f->childCount(), c.children);
        size_t missing = 0;
        for (size_t i = 0; i < c.children; ++i) {
            ZVDNode* k = f->child("c" + std::to_string(i));
            missing += !k || k->filename() != fileOf("c" + std::to_string(i)) || k->index() != i;
        }
        EXPECT_EQ(missing, 0u);
        // The file replaced, cleared and set again; the children stay.
        inserter.addNodeInDirectory("F", dir, 7);
        EXPECT_EQ(f->filename(), fileOf("F"));
        f->clearFilename();
        EXPECT_FALSE(f->hasFilename());
        f->setFilename(longPath);
        EXPECT_EQ(f->filename(), longPath);
        EXPECT_FALSE(f->fileParts().inDirectory);
        EXPECT_EQ(f->childCount(), c.children);
        EXPECT_NE(f->child("c0"), nullptr);
    }
    longDir->release();
}

TEST_F(NodeTreeFields, LeavesOfLongAtomsKeepTheirFiles) {
    // A leaf made with an atom too long for a small object, its file replaced
    // by one that is a small object, and back.
    const std::string longPath = "/" + std::string(600, 'q');
    PathAtom* longDir = PathAtom::make(nullptr, longPath);
    Ref<ZVDNode> root = ZVDNode::init();
    root->addNodeInDirectory("A/x", longDir, 4);
    ZVDNode* x = root->child("A")->child("x");
    EXPECT_EQ(x->filename(), longPath + "/x");
    EXPECT_EQ(x->childCount(), 0u);
    EXPECT_TRUE(x->getNodes().empty());
    root->addNodeInDirectory("A/x", dir, 5);
    EXPECT_EQ(x->filename(), fileOf("x"));
    root->addNodeInDirectory("A/x", longDir, 6);
    EXPECT_EQ(x->filename(), longPath + "/x");
    x->clearFilename();
    EXPECT_FALSE(x->hasFilename());
    root->addNodeInDirectory("A/x", longDir, 6);
    EXPECT_EQ(x->filename(), longPath + "/x");
    EXPECT_EQ(root->size(), 4u + 5u + 6u + 6u);
    longDir->release();
}

TEST_F(NodeTreeFields, KeysOfEveryLengthAreStoredWhole) {
    // Lengths around the one-byte limit, and keys large enough to be
    // allocated on their own; siblings differ in their last byte only.
    for (size_t length :
         {size_t{1}, size_t{7}, size_t{254}, size_t{255}, size_t{256}, size_t{4096}, size_t{100000}}) {
        SCOPED_TRACE(length);
        Ref<ZVDNode> root = ZVDNode::init();
        std::string a(length, 'k'), b(length, 'k');
        a.back() = 'a';
        b.back() = 'b';
        root->addNodeInDirectory("F/" + a, dir, 10);
        PathAtom* whole = PathAtom::make(nullptr, "/elsewhere/" + b);
        root->addNode("F/" + b + "/", whole, 20);
        whole->release();
        ZVDNode* folder = root->child("F");
        ASSERT_NE(folder, nullptr);
        ZVDNode* na = folder->child(a);
        ZVDNode* nb = folder->child(b);
        ASSERT_TRUE(na && nb);
        EXPECT_EQ(na->key(), a);
        EXPECT_EQ(nb->name(), b);
        EXPECT_EQ(na->filename(), fileOf(a));
        EXPECT_EQ(nb->filename(), "/elsewhere/" + b);
        EXPECT_EQ(na->index(), 0u);
        EXPECT_EQ(nb->index(), 1u);
        EXPECT_EQ(folder->size(), 30u);
        EXPECT_EQ(folder->child(std::string(length, 'k')), nullptr);
        EXPECT_EQ(names(folder->getNodes()), (std::vector<std::string>{b, a}));
    }
}

TEST_F(NodeTreeFields, ManyReferencesLeaveTheOtherFieldsAlone) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->addNodeInDirectory("A/leaf", dir, 5);
    ZVDNode* a = root->child("A");
    ZVDNode* leaf = a->child("leaf");
    leaf->setSort(false);
    {
        std::vector<Ref<ZVDNode>> refs(300000, Ref<ZVDNode>(leaf));
        leaf->setName("Shown");
        EXPECT_EQ(leaf->key(), "leaf");
        EXPECT_EQ(leaf->name(), "Shown");
        EXPECT_FALSE(leaf->sort());
        EXPECT_EQ(leaf->filename(), fileOf("leaf"));
    }
    // The tree's own reference is all that is left.
    EXPECT_EQ(a->child("leaf"), leaf);
    EXPECT_EQ(leaf->key(), "leaf");
    EXPECT_FALSE(leaf->sort());
    Ref<ZVDNode> held(leaf);
    a->removeNode(leaf, NodePath{root, Ref<ZVDNode>(a)});
    EXPECT_EQ(held->name(), "Shown");
    EXPECT_EQ(root->size(), 0u);
    held = nullptr; // the last reference: freed (ASan checks it)
}

TEST_F(NodeTreeFields, RemovalAndReinsertionKeepEveryFormOfTheChildrenTable) {
    // Small tables keep creation order; larger ones are hashed and sparse.
    // Removing every third child and adding them back must leave each child
    // findable exactly once.
    for (size_t count : {size_t{5}, size_t{16}, size_t{17}, size_t{64}, size_t{300}, size_t{5000}}) {
        SCOPED_TRACE(count);
        Ref<ZVDNode> root = ZVDNode::init();
        for (size_t i = 0; i < count; ++i)
            root->addNodeInDirectory("k" + std::to_string(i), dir, 1);
        for (size_t i = 0; i < count; i += 3) {
            Ref<ZVDNode> c(root->child("k" + std::to_string(i)));
            ASSERT_TRUE(c);
            root->removeNode(c.get(), NodePath{root});
        }
        size_t left = count - (count + 2) / 3;
        EXPECT_EQ(root->childCount(), left);
        std::vector<std::string> seen;
        root->forEachChild([&](const ZVDNode& c) { seen.emplace_back(c.key()); });
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
        EXPECT_EQ(seen.size(), left);
        for (size_t i = 0; i < count; i += 3)
            root->addNodeInDirectory("k" + std::to_string(i), dir, 2);
        EXPECT_EQ(root->childCount(), count);
        EXPECT_EQ(root->size(), left + 2 * (count - left));
        size_t wrong = 0;
        for (size_t i = 0; i < count; ++i) {
            ZVDNode* c = root->child("k" + std::to_string(i));
            if (!c) {
                ++wrong;
                continue;
            }
            wrong += c->size() != (i % 3 == 0 ? 2u : 1u);
            // Kept children keep their index; re-added ones count the
            // children there at their creation.
            if (i % 3) wrong += c->index() != i;
            if (i % 3 == 0) wrong += c->index() < left || c->index() >= count;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(NodeTreePathAtoms, NamesOfEveryLengthJoinIntoThePath) {
    // Lengths around the two-byte limit, in the middle of a chain.
    for (size_t length : {size_t{0}, size_t{3}, size_t{65534}, size_t{65535}, size_t{70000}}) {
        SCOPED_TRACE(length);
        std::string name(length, 'n');
        PathAtom* top = PathAtom::make(nullptr, "/top");
        PathAtom* middle = PathAtom::make(top, name);
        PathAtom* leaf = PathAtom::make(middle, "leaf");
        top->release();
        middle->release();
        EXPECT_EQ(leaf->name(), "leaf");
        ASSERT_EQ(leaf->parent(), middle);
        EXPECT_EQ(middle->name(), name);
        EXPECT_EQ(middle->parent()->name(), "/top");
        EXPECT_EQ(leaf->path(), "/top/" + name + (length ? "/" : "") + "leaf");
        leaf->release(); // frees the chain (ASan checks it)
    }
}

} // namespace
