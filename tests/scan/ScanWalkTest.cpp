// The scan walk and the classifier chain, on temporary device trees: order,
// what is counted and what is not, failures, deep and odd paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <linux/magic.h>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/statfs.h>
#include <unistd.h>

#include "scan/DirectoryReader.h"
#include "scan/NodeFiles.h"
#include "support/LogCapture.h"
#include "support/ScanTestSupport.h"

namespace {

using scantest::answerNothing;
using scantest::DeviceTreeScan;
using scantest::nodeAt;
using scantest::seen;

class ScanWalk : public DeviceTreeScan {
protected:
    // The entries of a host directory in listing order: (name, is directory).
    std::vector<std::pair<std::string, bool>> listing(const std::string& devicePath) {
        std::vector<std::pair<std::string, bool>> out;
        DIR* d = opendir(tree.host(devicePath).c_str());
        if (!d) return out;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            out.emplace_back(n, e->d_type == DT_DIR);
        }
        closedir(d);
        return out;
    }
    // The order the walk must classify files in: a directory's regular files
    // in listing order, then its subdirectories, the one listed last first.
    std::vector<std::string> expectedOrder(const std::string& start) {
        std::vector<std::string> order, stack{start};
        while (!stack.empty()) {
            std::string dir = stack.back();
            stack.pop_back();
            for (const auto& [name, isDir] : listing(dir)) {
                std::string full = (dir == "/" ? "" : dir) + "/" + name;
                if (isDir)
                    stack.push_back(full);
                else
                    order.push_back(full);
            }
        }
        return order;
    }
};

TEST_F(ScanWalk, FilesFirstThenTheLastListedSubdirectory) {
    tree.file("/a", 1);
    tree.file("/b", 2);
    tree.file("/c/x", 4);
    tree.file("/d/y", 8);
    auto entries = listing("/");
    std::vector<std::string> files, dirs;
    for (const auto& [name, isDir] : entries)
        (isDir ? dirs : files).push_back("/" + name);
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(dirs.size(), 2u);
    // Files of "/" in listing order, then the directory listed last, then the other.
    std::vector<std::string> expected = files;
    expected.push_back(dirs[1] + (dirs[1] == "/c" ? "/x" : "/y"));
    expected.push_back(dirs[0] + (dirs[0] == "/c" ? "/x" : "/y"));

    Ref<ZVDNode> root = scan();
    EXPECT_EQ(seen(), expected);
    EXPECT_EQ(root->size(), 15u);
    // Indexes follow the order in which files first reached each node.
    ZVDNode* others = nodeAt(root, "Others");
    ASSERT_NE(others, nullptr);
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string top = expected[i].substr(1, expected[i].find('/', 1) - 1);
        ASSERT_NE(others->child(top), nullptr) << top;
        EXPECT_EQ(others->child(top)->index(), i) << top;
    }
    EXPECT_EQ(nodeAt(root, "Others/c/x")->filename(), "/c/x");
    EXPECT_EQ(nodeAt(root, "Others/c/x")->size(), 4u);
}

TEST_F(ScanWalk, LargeTreeKeepsTheWalkOrder) {
    // Many directories, several levels, and directories with more files than
    // one insertion batch: the order must still be the plain walk's order.
    for (int i = 0; i < 30; ++i) {
        std::string d = "/d" + std::to_string(i);
        for (int j = 0; j < 5; ++j)
            tree.file(d + "/f" + std::to_string(j), static_cast<size_t>(j));
        for (int k = 0; k < 4; ++k)
            tree.file(d + "/s" + std::to_string(k) + "/g", 1);
    }
    for (int j = 0; j < 2500; ++j)
        tree.file("/big/f" + std::to_string(j), 1);
    tree.file("/top", 3);
    std::vector<std::string> expected = expectedOrder("/");
    Ref<ZVDNode> root = scan();
    std::vector<std::string> got = seen();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    uint64_t total = 30 * (0 + 1 + 2 + 3 + 4 + 4) + 2500 + 3;
    EXPECT_EQ(root->size(), total);
    // Within /big the leaves were created in classification order.
    ZVDNode* big = nodeAt(root, "Others/big");
    ASSERT_NE(big, nullptr);
    big->setSort(false);
    auto leaves = big->getNodes();
    std::vector<std::string> bigOrder;
    for (const auto& p : expected)
        if (p.starts_with("/big/")) bigOrder.push_back(p.substr(5));
    ASSERT_EQ(leaves.size(), bigOrder.size());
    for (size_t i = 0; i < leaves.size(); ++i) {
        EXPECT_EQ(leaves[i]->name(), bigOrder[i]);
        EXPECT_EQ(leaves[i]->index(), i);
    }
}

TEST_F(ScanWalk, StartBelowTheRootGivesDevicePaths) {
    tree.file("/sub/x", 5);
    tree.file("/sub/deeper/y", 6);
    tree.file("/elsewhere", 7);
    Ref<ZVDNode> root = scan("/sub");
    std::vector<std::string> got = seen();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"/sub/deeper/y", "/sub/x"}));
    EXPECT_EQ(root->size(), 11u);
    EXPECT_EQ(nodeAt(root, "Others/sub/deeper/y")->filename(), "/sub/deeper/y");
}

TEST_F(ScanWalk, EmptyOrMissingStartInsertsNothing) {
    tree.dir("/empty");
    for (const char* start : {"/empty", "/missing", "/file-not-dir"}) {
        SCOPED_TRACE(start);
        scantest::clearSeen();
        tree.file("/file-not-dir", 3);
        LogCapture log;
        Ref<ZVDNode> root = scan(start);
        EXPECT_EQ(root->size(), 0u);
        EXPECT_EQ(root->childCount(), 0u);
        EXPECT_EQ(root->name(), "Disk");
        EXPECT_TRUE(seen().empty());
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(ScanWalk, SymbolicLinksAddNothing) {
    tree.file("/real/f", 10);
    tree.symlink("/real/f", "/linkToFile");
    tree.symlink("/real", "/linkToDir");
    tree.symlink("real", "/relativeLinkToDir");
    tree.symlink("/nowhere", "/dangling");
    tree.symlink("/real/f", "/real/selfLinkToFile");
    Ref<ZVDNode> root = scan();
    EXPECT_EQ(seen(), std::vector<std::string>{"/real/f"});
    EXPECT_EQ(root->size(), 10u);
}

TEST_F(ScanWalk, OtherEntryTypesAreIgnored) {
    tree.file("/f", 4);
    ASSERT_EQ(mkfifo(tree.host("/fifo").c_str(), 0644), 0);
    Ref<ZVDNode> root = scan();
    EXPECT_EQ(seen(), std::vector<std::string>{"/f"});
    EXPECT_EQ(root->size(), 4u);
}

TEST_F(ScanWalk, HardLinksAreCountedForEachPath) {
    std::string first = tree.file("/a/h", 100);
    tree.dir("/b");
    ASSERT_EQ(link(first.c_str(), tree.host("/b/h2").c_str()), 0);
    Ref<ZVDNode> root = scan();
    std::vector<std::string> got = seen();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"/a/h", "/b/h2"}));
    EXPECT_EQ(root->size(), 200u);
    EXPECT_EQ(nodeAt(root, "Others/a/h")->size(), 100u);
    EXPECT_EQ(nodeAt(root, "Others/b/h2")->size(), 100u);
}

TEST_F(ScanWalk, DotFileIsSkippedOnlyDirectlyUnderTheRoot) {
    tree.file("/.file", 50);
    tree.file("/sub/.file", 7);
    tree.file("/sub/.file2", 1);
    tree.file("/.files", 2);
    Ref<ZVDNode> root = scan();
    std::vector<std::string> got = seen();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"/.files", "/sub/.file", "/sub/.file2"}));
    EXPECT_EQ(root->size(), 10u);
}

TEST_F(ScanWalk, DotFileDirectoryUnderTheRootIsNotEntered) {
    tree.file("/.file/inside", 50);
    tree.file("/kept", 1);
    Ref<ZVDNode> root = scan();
    EXPECT_EQ(seen(), std::vector<std::string>{"/kept"});
    EXPECT_EQ(root->size(), 1u);
}

TEST_F(ScanWalk, DotFileBelowAStartPathIsClassified) {
    // Started at /sub, the path /sub/.file is not "/.file".
    tree.file("/sub/.file", 7);
    scan("/sub");
    EXPECT_EQ(seen(), std::vector<std::string>{"/sub/.file"});
}

CategoryPath throwsForBad(ScanIndexes&, const std::string& path) {
    if (path.ends_with("/bad")) throw ZVDException("Boom");
    return std::nullopt;
}
CategoryPath throwsAnything(ScanIndexes&, const std::string& path) {
    if (path.ends_with("/bad")) throw 42;
    return std::nullopt;
}
CategoryPath answersChosen(ScanIndexes&, const std::string& path) {
    if (path.ends_with("/bad")) return "Chosen/bad";
    return std::nullopt;
}
// The same in the last position, which answers for every file.
CategoryPath answersChosenElseOther(ScanIndexes&, const std::string& path) {
    if (path.ends_with("/bad")) return "Chosen/bad";
    return classifyOther(path);
}

class ScanWalkThrowing : public ScanWalk, public ::testing::WithParamInterface<size_t> {};

TEST_P(ScanWalkThrowing, LogsThePositionAndTheNextClassifierDecides) {
    const size_t position = GetParam();
    tree.file("/dir/bad", 30);
    tree.file("/dir/good", 5);
    ClassifierChain chain = scantest::recordingChain();
    chain[position] = throwsForBad;
    chain[position + 1] = position + 1 == 7 ? answersChosenElseOther : answersChosen;
    LogCapture log;
    Ref<ZVDNode> root = scan("/", chain);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Boom raised for file /dir/bad while using classifier " +
                                                    std::to_string(position)});
    ZVDNode* chosen = nodeAt(root, "Chosen/bad");
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->size(), 30u);
    EXPECT_EQ(chosen->filename(), "/dir/bad");
    EXPECT_EQ(nodeAt(root, "Others/dir/good")->size(), 5u);
    EXPECT_EQ(root->size(), 35u);
}

INSTANTIATE_TEST_SUITE_P(Positions, ScanWalkThrowing, ::testing::Values(0, 1, 2, 3, 4, 5, 6),
                         [](const auto& caseInfo) { return "Position" + std::to_string(caseInfo.param); });

TEST_F(ScanWalk, AnyThrownValueIsCaughtAndTheWalkGoesOn) {
    tree.file("/bad", 30);
    tree.file("/good", 5);
    ClassifierChain chain = scantest::recordingChain();
    chain[3] = throwsAnything;
    LogCapture log;
    Ref<ZVDNode> root = scan("/", chain);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" raised for file /bad while using classifier 3")) << lines[0];
    EXPECT_EQ(nodeAt(root, "Others/bad")->size(), 30u);
    EXPECT_EQ(root->size(), 35u);
}

TEST_F(ScanWalk, FallbackThatThrowsDropsTheFile) {
    tree.file("/dir/bad", 30);
    tree.file("/dir/good", 5);
    ClassifierChain chain = scantest::recordingChain();
    chain[7] = [](ScanIndexes&, const std::string& path) -> CategoryPath {
        if (path.ends_with("/bad")) throw ZVDException("Boom");
        return classifyOther(path);
    };
    LogCapture log;
    Ref<ZVDNode> root = scan("/", chain);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Boom raised for file /dir/bad while using classifier 7",
                                                     "Failed to get node for /dir/bad!"}));
    EXPECT_EQ(nodeAt(root, "Others/dir/bad"), nullptr);
    EXPECT_EQ(root->size(), 5u);
}

TEST_F(ScanWalk, ClassifierAnswerDecidesTheCategoryPath) {
    // The category path is used as given: no normalising, and the leaf may
    // be named differently from the file.
    tree.file("/x/one", 3);
    tree.file("/x/two", 4);
    ClassifierChain chain = scantest::recordingChain();
    chain[2] = [](ScanIndexes&, const std::string& path) -> CategoryPath {
        if (path == "/x/one") return "Top//renamed";
        if (path == "/x/two") return "Top/";
        return std::nullopt;
    };
    Ref<ZVDNode> root = scan("/", chain);
    ZVDNode* renamed = nodeAt(root, "Top//renamed");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->filename(), "/x/one");
    EXPECT_EQ(renamed->size(), 3u);
    // "Top/" makes Top the leaf of /x/two, while it also holds /x/one below.
    ZVDNode* top = nodeAt(root, "Top");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->filename(), "/x/two");
    EXPECT_EQ(root->size(), 7u);
}

// Category paths of every shape, by file name.
CategoryPath mixedCategory(ScanIndexes&, const std::string& path) {
    static const std::map<std::string, std::string> table = {
        {"f1", "A/b/f1"},  {"f2", "A/b/f2"},      {"f3", "A/f3"},    {"f4", "/f4"},       {"f5", "f5"},
        {"f6", "A/b/"},    {"f7", "A/b/renamed"}, {"f8", "A/b/f1"},  {"f9", "A/b/f1/f9"}, {"f10", "A//f10"},
        {"f11", "f5/f11"}, {"f12", ""},           {"f13", "A/b/f2"}, {"f14", "Z/f14"},    {"f15", "A/b/f15"},
    };
    ScanIndexes none;
    scantest::recordPath(none, path);
    std::string name = path.substr(path.rfind('/') + 1);
    auto it = table.find(name);
    if (it != table.end()) return it->second;
    // Others alternate between two folders, and now and then share a leaf.
    size_t n = std::stoul(name.substr(1));
    if (n % 7 == 0) return "Big/shared";
    return std::string(n % 2 ? "Big/odd/" : "Big/even/") + name;
}

// A canonical text of a subtree: name, size, index, filename, children by index.
void dump(const ZVDNode& n, int depth, std::string& out) {
    out += std::string(static_cast<size_t>(depth), ' ') + "[" + n.name() + "] " + std::to_string(n.size()) +
           " #" + std::to_string(n.index()) + (n.hasFilename() ? " " + n.filename() : std::string(" -")) +
           "\n";
    std::vector<Ref<ZVDNode>> children = n.getNodes();
    std::sort(children.begin(), children.end(),
              [](const Ref<ZVDNode>& a, const Ref<ZVDNode>& b) { return a->index() < b->index(); });
    for (const auto& c : children)
        dump(*c, depth + 1, out);
}

TEST_F(ScanWalk, InsertionMatchesFilingEachFileInTurn) {
    // The walk's insertions must leave the tree exactly as filing each
    // classified file in classification order with addNode does.
    for (const char* dir : {"/mix", "/mix2"})
        for (int i = 1; i <= 15; ++i)
            tree.file(std::string(dir) + "/f" + std::to_string(i), static_cast<size_t>(i * 10));
    // More files than one insertion batch holds.
    for (int i = 16; i < 1300; ++i)
        tree.file("/many/g" + std::to_string(i), 1);
    ClassifierChain chain = scantest::recordingChain();
    chain[0] = mixedCategory;
    Ref<ZVDNode> scanned = scan("/", chain);

    Ref<ZVDNode> expected = ZVDNode::init();
    expected->setName("Disk");
    ScanIndexes indexes;
    for (const std::string& path : seen()) {
        CategoryPath category = mixedCategory(indexes, path);
        ASSERT_TRUE(category.has_value());
        addNode(*expected, *category, path); // device root is the tree: stat maps it
    }
    std::string got, want;
    dump(*scanned, 0, got);
    dump(*expected, 0, want);
    EXPECT_EQ(got, want);
    EXPECT_EQ(scanned->size(), 2u * 10 * (15 * 16 / 2) + (1300 - 16));
}

TEST_F(ScanWalk, ListingsGivenBackAsTheirFilesGoInLeaveTheSameTree) {
    // A large folder's listing gives its memory back as its files are
    // inserted (here every listing, at every batch): nothing may read those
    // entries again, or the tree would show zeroed names and sizes.
    for (int i = 0; i < 5000; ++i)
        tree.file("/big/a-file-with-a-longer-name-" + std::to_string(i), static_cast<size_t>(i % 97));
    for (int i = 0; i < 40; ++i)
        tree.file("/small" + std::to_string(i % 4) + "/f" + std::to_string(i), 3);
    ClassifierChain mixed = scantest::recordingChain();
    mixed[0] = mixedCategory;
    for (const ClassifierChain& chain : {mixed, classifierChain()}) {
        std::string want, got;
        dump(*scan("/", chain), 0, want);
        WalkDirectory::setDiscardAlwaysForTesting(true);
        dump(*scan("/", chain), 0, got);
        WalkDirectory::setDiscardAlwaysForTesting(false);
        EXPECT_EQ(got, want);
    }
}

TEST(ScanWalkChain, ClassifyOtherIsOthersAndTheFullPath) {
    struct Case {
        const char* path;
        const char* category;
    };
    for (const Case& c : {Case{"/private/var/log/x", "Others/private/var/log/x"}, Case{"/x", "Others/x"},
                          Case{"/a b/c", "Others/a b/c"}}) {
        CategoryPath got = classifyOther(c.path);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.category);
    }
}

TEST(ScanWalkChain, FirstAnswerWins) {
    ClassifierChain chain = {answerNothing,
                             [](ScanIndexes&, const std::string&) -> CategoryPath { return "First/x"; },
                             [](ScanIndexes&, const std::string&) -> CategoryPath { return "Second/x"; },
                             answerNothing,
                             answerNothing,
                             answerNothing,
                             answerNothing,
                             classifierChain()[7]};
    ScanIndexes indexes;
    EXPECT_EQ(classifyFile(chain, indexes, "/f"), CategoryPath("First/x"));
    chain[1] = answerNothing;
    chain[2] = answerNothing;
    EXPECT_EQ(classifyFile(chain, indexes, "/f"), CategoryPath("Others/f"));
}

// Ahead of the walk a file is classified only when a classifier answers
// without leaving it to the walk; a throw or no answer at all is the walk's
// to log.
TEST(ScanWalkChain, AheadAnswersOrLeavesTheFileToTheWalk) {
    Classifier answer = [](ScanIndexes&, const std::string&) -> CategoryPath { return "A/x"; };
    Classifier raise = [](ScanIndexes&, const std::string&) -> CategoryPath {
        throw std::runtime_error("no");
    };
    Classifier leave = [](ScanIndexes&, const std::string&) -> CategoryPath {
        ClassifyingAhead::leaveToWalk();
        return "Left/x";
    };
    struct Case {
        const char* what;
        Classifier first, second;
        bool answered;
    } cases[] = {
        {"an answer", answer, answerNothing, true},
        {"no answer, then one", answerNothing, answer, true},
        {"a throw before an answer", raise, answer, false},
        {"an answer left to the walk", leave, answer, false},
        {"no answer at all", answerNothing, answerNothing, false},
    };
    ScanIndexes indexes;
    ClassifyingAhead ahead;
    for (const Case& c : cases) {
        ClassifierChain chain;
        chain.fill(answerNothing);
        chain[0] = c.first;
        chain[1] = c.second;
        std::string category;
        EXPECT_EQ(classifyAhead(chain, indexes, "/f", category), c.answered) << c.what;
        EXPECT_EQ(category, c.answered ? "A/x" : "") << c.what;
        EXPECT_FALSE(ClassifyingAhead::leftToWalk()) << c.what; // no mark carried to the next file
    }
}

TEST_F(ScanWalk, NamesThatAreNotUtf8AreKeptAsBytes) {
    const std::string odd = "caf\xe9";        // Latin-1
    const std::string broken = "x\xff\xfe.y"; // never valid
    tree.file("/" + odd + "/" + broken, 3);
    tree.file("/ok", 1);
    Ref<ZVDNode> root = scan();
    std::vector<std::string> got = seen();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"/" + odd + "/" + broken, "/ok"}));
    ZVDNode* leaf = nodeAt(root, "Others/" + odd + "/" + broken);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->name(), broken);
    EXPECT_EQ(leaf->filename(), "/" + odd + "/" + broken);
    EXPECT_EQ(leaf->size(), 3u);
    EXPECT_EQ(root->size(), 4u);
}

TEST_F(ScanWalk, PathsLongerThanPathMaxAreWalked) {
    // About 6000 bytes below the root: each component 200 bytes, 30 levels.
    const std::string name(200, 'n');
    const int levels = 30;
    tree.dir("/deep");
    ASSERT_TRUE(scantest::makeDeepChain(tree.host("/deep"), name, levels, "leaf", 77));
    std::string devicePath = "/deep";
    for (int i = 0; i < levels; ++i)
        devicePath += "/" + name;
    devicePath += "/leaf";
    ASSERT_GT(devicePath.size(), static_cast<size_t>(PATH_MAX));
    tree.file("/shallow", 1);

    Ref<ZVDNode> root = scan();
    std::vector<std::string> got = seen();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{devicePath, "/shallow"}));
    ZVDNode* leaf = nodeAt(root, "Others" + devicePath);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->size(), 77u);
    EXPECT_EQ(leaf->filename(), devicePath);
    EXPECT_EQ(root->size(), 78u);
    scantest::removeDeep(tree.host("/deep"));
}

TEST_F(ScanWalk, ManyLevelsDeepTreeIsWalked) {
    // A thousand nested directories with a file on each level: the walk's
    // memory, not the call stack, bounds the depth.
    const int levels = 1000;
    tree.dir("/chain");
    {
        int fd = open(tree.host("/chain").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < levels; ++i) {
            int f = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(f, 0);
            ASSERT_EQ(write(f, "ab", 2), 2);
            close(f);
            ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
            int sub = openat(fd, "d", O_RDONLY | O_DIRECTORY);
            close(fd);
            ASSERT_GE(sub, 0);
            fd = sub;
        }
        close(fd);
    }
    Ref<ZVDNode> root = scan();
    EXPECT_EQ(seen().size(), static_cast<size_t>(levels));
    EXPECT_EQ(root->size(), 2u * levels);
    // Each file was classified before the directory below it was listed.
    std::vector<std::string> got = seen();
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(got[i].size(), got[i - 1].size() + 2) << i;
    scantest::removeDeep(tree.host("/chain"));
}

bool isFileSystem(const char* path, unsigned long magic) {
    struct statfs fs;
    return statfs(path, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == magic;
}

TEST(ScanWalkPseudo, KernelFileSystemsAreNotEntered) {
    // With the default device root, a walk started inside a kernel pseudo
    // file system adds nothing (/proc/kcore alone would add 128 TB).
    ASSERT_TRUE(foundation::setDeviceRoot("/"));
    struct Case {
        const char* path;
        unsigned long magic;
    };
    int checked = 0;
    // Each scan also builds the scan indexes, which takes a while with the
    // device root "/": a few mount points only.
    for (const Case& c :
         {Case{"/proc", PROC_SUPER_MAGIC}, Case{"/sys", SYSFS_MAGIC}, Case{"/dev/pts", DEVPTS_SUPER_MAGIC}}) {
        if (!isFileSystem(c.path, c.magic)) continue;
        SCOPED_TRACE(c.path);
        ++checked;
        scantest::clearSeen();
        ScanSession session(c.path, scantest::recordingChain());
        session.run();
        const Ref<ZVDNode>& root = session.root();
        EXPECT_EQ(root->childCount(), 0u);
        EXPECT_EQ(root->size(), 0u);
        EXPECT_TRUE(scantest::seen().empty());
    }
    EXPECT_GE(checked, 1); // /proc is always there on Linux
}

} // namespace
