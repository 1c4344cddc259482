// A reader on another thread lists the tree while a scan inserts into it, as
// the periodic refresh does. Run under ThreadSanitizer this must be clean, and
// every listing made under the tree lock must see whole insertions only.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/ScanTestSupport.h"

namespace {

// Spreads files over 40 top-level categories so the root's map grows while
// the reader lists it.
CategoryPath spread(ScanIndexes& indexes, const std::string& path) {
    scantest::recordPath(indexes, path);
    size_t h = std::hash<std::string>{}(path);
    // Some files share one leaf per category, so leaves change their file
    // while the reader looks at them.
    if (path.ends_with('0')) return "C" + std::to_string(h % 40) + "/shared";
    return "C" + std::to_string(h % 40) + path;
}

class ScanRace : public scantest::DeviceTreeScan {};

TEST_F(ScanRace, ListingDuringTheScanSeesWholeInsertions) {
    uint64_t total = 0;
    for (int d = 0; d < 60; ++d)
        for (int f = 0; f < 60; ++f) {
            size_t size = static_cast<size_t>((d * 7 + f) % 13);
            tree.file("/d" + std::to_string(d) + "/s" + std::to_string(f % 3) + "/f" + std::to_string(f),
                      size);
            total += size;
        }
    ClassifierChain chain = scantest::recordingChain();
    chain[0] = spread;

    ScanSession session("/", chain);
    const Ref<ZVDNode>& root = session.root();
    std::atomic<bool> done{false};
    std::thread scanner([&] {
        session.run();
        done = true;
    });

    int listings = 0, inconsistent = 0, badIndexes = 0;
    uint64_t lastTotal = 0;
    bool totalWentDown = false;
    size_t propertyReads = 0;
    do {
        std::vector<Ref<ZVDNode>> listed;
        {
            auto lock = lockTreeForReading();
            // The session sorts the root by size as the scan ends, without the
            // tree lock; a listing unsorted before and after is in creation order.
            bool sortedBefore = root->sort();
            auto children = root->getNodes();
            bool inCreationOrder = !sortedBefore && !root->sort();
            uint64_t sum = 0;
            std::set<size_t> indexes;
            for (const auto& c : children) {
                sum += c->size();
                indexes.insert(c->index());
                listed.push_back(c);
                // One level further down, as a drill-down screen would.
                for (const auto& g : c->getNodes())
                    listed.push_back(g);
            }
            // Under the lock an insertion is either wholly in or wholly out.
            if (sum != root->size()) ++inconsistent;
            if (!indexes.empty() &&
                (*indexes.rbegin() != children.size() - 1 || indexes.size() != children.size()))
                ++badIndexes;
            for (size_t i = 1; inCreationOrder && i < children.size(); ++i)
                if (children[i - 1]->index() >= children[i]->index()) ++badIndexes;
        }
        // Properties of listed nodes may be read at any time without the
        // lock, while insertions go on changing sizes and leaves' files.
        for (const auto& n : listed) {
            propertyReads += n->name().size() + n->filename().size();
            (void)n->size();
            (void)n->index();
            (void)n->hasFilename();
        }
        uint64_t t = root->size();
        if (t < lastTotal) totalWentDown = true;
        lastTotal = t;
        ++listings;
    } while (!done.load());
    scanner.join();
    root->setSort(true);

    EXPECT_GT(listings, 0);
    (void)propertyReads;
    EXPECT_EQ(inconsistent, 0);
    EXPECT_EQ(badIndexes, 0);
    EXPECT_FALSE(totalWentDown);
    EXPECT_EQ(root->size(), total);
    EXPECT_EQ(scantest::seen().size(), 3600u);
    uint64_t sum = 0;
    for (const auto& c : root->getNodes())
        sum += c->size();
    EXPECT_EQ(sum, total);
}

TEST_F(ScanRace, RepeatedScansOfADeepBranchingTreeAgree) {
    // Read-ahead threads and the walk meet on the same directories most in a
    // deep tree whose every level branches: each scan must see the same
    // files in the same order.
    std::string dir = "/t";
    for (int level = 0; level < 120; ++level) {
        for (int side = 0; side < 3; ++side)
            tree.file(dir + "/side" + std::to_string(side) + "/f", 1);
        tree.file(dir + "/f", 2);
        dir += "/next";
    }
    std::vector<std::string> first;
    for (int round = 0; round < 8; ++round) {
        scantest::clearSeen();
        Ref<ZVDNode> root = scan();
        EXPECT_EQ(root->size(), 120u * 5u);
        if (round == 0)
            first = scantest::seen();
        else
            EXPECT_TRUE(scantest::seen() == first) << "round " << round;
    }
    EXPECT_EQ(first.size(), 120u * 4u);
}

} // namespace
