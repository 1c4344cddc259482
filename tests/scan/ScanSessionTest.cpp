// The scan session: the root it sets up, progress while the walk runs, and a
// cancel request that stops the walk and leaves a consistent tree.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "scan/DiskSize.h"
#include "support/ScanTestSupport.h"

namespace {

using scantest::seen;

// The session the test's classifier reports to, and what it does per file.
ScanSession* current = nullptr;
std::function<void(ScanSession&, const std::string&)> onFile;

CategoryPath observe(ScanIndexes& indexes, const std::string& path) {
    scantest::recordPath(indexes, path);
    if (onFile) onFile(*current, path);
    return std::nullopt;
}

class ScanSessionTest : public scantest::DeviceTreeScan {
protected:
    void TearDown() override {
        current = nullptr;
        onFile = nullptr;
        DeviceTreeScan::TearDown();
    }
    static ClassifierChain observingChain() {
        ClassifierChain chain = scantest::recordingChain();
        chain[0] = observe;
        return chain;
    }
    // dirs folders of files files each, file j of folder d being d + j + 1 bytes.
    uint64_t makeFolders(int dirs, int files) {
        uint64_t total = 0;
        for (int d = 0; d < dirs; ++d)
            for (int f = 0; f < files; ++f) {
                size_t size = size_t(d + f + 1);
                tree.file("/d" + std::to_string(d) + "/f" + std::to_string(f), size);
                total += size;
            }
        return total;
    }
};

// Every inner node's size is the sum of its children's; returns the number
// of leaves below n.
size_t checkSums(const ZVDNode& n) {
    if (n.childCount() == 0) return 1;
    uint64_t sum = 0;
    size_t leaves = 0;
    n.forEachChild([&](const ZVDNode& c) {
        sum += c.size();
        leaves += checkSums(c);
    });
    EXPECT_EQ(n.size(), sum) << n.name();
    return leaves;
}

TEST_F(ScanSessionTest, SetsUpTheRootAndListsBySizeOnceRun) {
    tree.file("/small", 1);
    tree.file("/big/x", 100);
    ScanSession session;
    EXPECT_EQ(session.startPath(), "/");
    EXPECT_EQ(session.diskSize(), measureDiskSize());
    ASSERT_TRUE(session.root());
    EXPECT_EQ(session.root()->name(), "Disk");
    EXPECT_FALSE(session.root()->sort());
    EXPECT_FALSE(session.finished());
    session.run();
    EXPECT_TRUE(session.finished());
    EXPECT_TRUE(session.root()->sort());
    EXPECT_EQ(session.root()->size(), 101u);
}

TEST_F(ScanSessionTest, ProgressCountsFilesBytesAndFoldersAndNamesTheFolderBeingRead) {
    uint64_t total = makeFolders(4, 5);
    tree.dir("/empty");
    ScanSession session("/", observingChain());
    current = &session;
    size_t misnamed = 0;
    onFile = [&](ScanSession& s, const std::string& path) {
        if (s.progress().folder != path.substr(0, path.rfind('/'))) ++misnamed;
    };
    session.run();
    EXPECT_EQ(misnamed, 0u);
    ScanProgress p = session.progress();
    EXPECT_EQ(p.files, 20u);
    EXPECT_EQ(p.bytes, total);
    EXPECT_EQ(p.folders, 6u); // "/", four folders of files and the empty one
    EXPECT_EQ(p.folder, "");
    EXPECT_EQ(session.root()->size(), total);
}

TEST_F(ScanSessionTest, ACancelledScanStopsAtOnceAndKeepsAConsistentTree) {
    // More files before the cancel than one insertion batch holds, so some
    // are in the tree and some are still on their way when it comes.
    constexpr int kDirs = 40, kFiles = 100, kCancelAt = 2500;
    makeFolders(kDirs, kFiles);
    ScanSession session("/", observingChain());
    current = &session;
    onFile = [](ScanSession& s, const std::string&) {
        if (seen().size() == kCancelAt) s.cancel();
    };
    session.run();
    EXPECT_TRUE(session.cancelled());
    EXPECT_TRUE(session.finished());
    // Not one file is classified after the request.
    EXPECT_EQ(seen().size(), size_t(kCancelAt));
    EXPECT_EQ(session.progress().files, uint64_t(kCancelAt));
    EXPECT_LT(session.progress().folders, uint64_t(kDirs));
    const ZVDNode& root = *session.root();
    size_t leaves = root.childCount() == 0 ? 0 : checkSums(root);
    EXPECT_LE(leaves, size_t(kCancelAt));
    // Every file that made it in is whole: its leaf has its file and size.
    if (const ZVDNode* others = root.child("Others")) {
        others->forEachChild([](const ZVDNode& dir) {
            int d = std::stoi(dir.name().substr(1));
            dir.forEachChild([&](const ZVDNode& leaf) {
                int f = std::stoi(leaf.name().substr(1));
                EXPECT_EQ(leaf.size(), uint64_t(d + f + 1));
                EXPECT_EQ(leaf.filename(), "/" + dir.name() + "/" + leaf.name());
            });
        });
    }
}

TEST_F(ScanSessionTest, CancelledBeforeTheRunScansNothing) {
    makeFolders(3, 3);
    ScanSession session("/", observingChain());
    session.cancel();
    session.run();
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(session.root()->childCount(), 0u);
    EXPECT_EQ(session.root()->size(), 0u);
    EXPECT_EQ(session.progress().files, 0u);
}

TEST_F(ScanSessionTest, AGivenWalkRunsInPlaceOfTheDeviceWalk) {
    makeFolders(2, 2);
    ScanSession session([](ScanSession& s) {
        auto lock = lockTreeForReading();
        PathAtom* file = PathAtom::make(nullptr, "/elsewhere");
        s.root()->addNode("Given/elsewhere", file, 42);
        file->release();
    });
    session.run();
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(session.root()->size(), 42u);
    EXPECT_NE(session.root()->child("Given"), nullptr);
}

// The window's path: the walk on the global queue, the completion after it
// (here on the calling thread, as no main loop is installed), then ended.
TEST_F(ScanSessionTest, StartRunsTheWalkThenTheCompletionThenEnded) {
    tree.file("/a", 5);
    auto session = std::make_shared<ScanSession>("/", scantest::recordingChain());
    std::atomic<int> step{0};
    std::atomic<bool> ordered{true};
    dispatch::Semaphore ended;
    session->start(
        [&] {
            if (step++ != 1 || !session->finished() || !session->root()->sort()) ordered = false;
        },
        [&] {
            if (step++ != 0) ordered = false;
        },
        [&] {
            if (step++ != 2) ordered = false;
            ended.signal();
        });
    ASSERT_TRUE(ended.waitFor(30));
    EXPECT_TRUE(ordered);
    EXPECT_EQ(step, 3);
    EXPECT_EQ(session->root()->size(), 5u);
}

} // namespace
