// Finding nodes by name: fragments and globs, the order and the limit of the
// matches, and the finder's thread (replaced and cancelled searches).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "browse/NodeFinder.h"
#include "model/PathAtom.h"
#include "support/AddFile.h"

using browse::findNodes;
using browse::FindResult;
using browse::NamePattern;

namespace {

Ref<ZVDNode> fixture() {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, "Applications/Maps/Maps.app", 5000);
    addFile(*root, "Applications/Notes/notes.db", 700);
    addFile(*root, "Others/var/mobile/Map tiles.bin", 900);
    addFile(*root, "Others/var/mobile/readme.txt", 10);
    addFile(*root, "Logs/system.log", 300);
    addFile(*root, "Logs/old/system.log.1", 300);
    return root;
}

std::vector<std::string> paths(const FindResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.matches)
        out.push_back(m.categoryPath());
    return out;
}

} // namespace

TEST(NamePatternTest, FragmentsAndGlobs) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"map", "Maps.app", true}, // a fragment anywhere, any case
        {"MAP", "my maps", true},         {"apps", "Maps.app", false},
        {"", "anything", false},       // nothing for an empty pattern
        {"*.LOG", "system.log", true}, // a glob matches the whole name
        {"*.log", "system.log.1", false}, {"sys*log*", "system.log.1", true},
        {"?aps*", "Maps.app", true},      {"?aps", "Maps.app", false},
        {"*.[ab]pp", "Maps.app", true}, // sets and ranges
        {"*.[!a]pp", "Maps.app", false},  {"[l-n]*", "notes.db", true},
        {"[x-z]*", "notes.db", false},    {"a[b", "a[b", true}, // a "[" without "]" is itself
        {"*a*b*c*", "xaxxbxxcx", true},                         // stars backtrack
        {"*a*b*c", "xaxxbxxcx", false},   {"é", "café", true},  // other bytes compare as they are
    };
    for (const Case& c : cases)
        EXPECT_EQ(NamePattern(c.pattern).matches(c.name), c.matches) << c.pattern << " ~ " << c.name;
    EXPECT_TRUE(NamePattern("*.db").isGlob());
    EXPECT_FALSE(NamePattern("db").isGlob());
}

TEST(FindNodesTest, MatchesEveryLevelButTheRootLargestFirst) {
    Ref<ZVDNode> root = fixture();
    // Categories, folders and files all match; "Disk" itself never.
    FindResult r = findNodes(root, "map");
    EXPECT_EQ(paths(r), (std::vector<std::string>{"Applications/Maps", "Applications/Maps/Maps.app",
                                                  "Others/var/mobile/Map tiles.bin"}));
    EXPECT_EQ(r.total, 3u);
    EXPECT_EQ(r.matches[0].size, 5000u);
    ASSERT_EQ(r.matches[0].path.size(), 3u);
    EXPECT_EQ(r.matches[0].path.front(), root);
    EXPECT_TRUE(findNodes(root, "disk").matches.empty());
    // Equal sizes follow their category paths.
    EXPECT_EQ(paths(findNodes(root, "system.log*")),
              (std::vector<std::string>{"Logs/old/system.log.1", "Logs/system.log"}));
}

TEST(FindNodesTest, KeepsTheLargestUpToTheLimitAndCountsTheRest) {
    Ref<ZVDNode> root = ZVDNode::init();
    for (int i = 0; i < 1000; ++i)
        addFile(*root, "Others/f" + std::to_string(i), uint64_t((i * 7919) % 1000 + 1));
    FindResult r = findNodes(root, "f", 10);
    EXPECT_EQ(r.total, 1000u);
    EXPECT_EQ(r.more(), 990u);
    ASSERT_EQ(r.matches.size(), 10u);
    for (size_t i = 0; i < r.matches.size(); ++i)
        EXPECT_EQ(r.matches[i].size, 1000u - i);
    EXPECT_TRUE(findNodes(root, "f", 0).matches.empty());
    EXPECT_EQ(findNodes(root, "f", 0).total, 1000u);
}

TEST(FindNodesTest, StopsWhenCancelled) {
    Ref<ZVDNode> root = ZVDNode::init();
    for (int i = 0; i < 5000; ++i)
        addFile(*root, "Others/d" + std::to_string(i % 50) + "/f" + std::to_string(i), 1);
    std::atomic<bool> cancel{true};
    FindResult r = findNodes(root, "f", 10, &cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_LT(r.total, 5000u);
}

TEST(NodeFinderTest, ReportsTheLatestSearchAndNothingAfterCancel) {
    Ref<ZVDNode> root = fixture();
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<uint64_t, size_t>> reports;
    auto record = [&](uint64_t n, FindResult r) {
        std::lock_guard lock(mutex);
        reports.emplace_back(n, r.matches.size());
        arrived.notify_all();
    };
    browse::NodeFinder finder;
    finder.find(root, "map", record);
    uint64_t last = finder.find(root, "log", record);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return !reports.empty() && reports.back().first == last; }));
        // The replaced search reported before the latest or not at all.
        EXPECT_EQ(reports.back().second, 3u); // Logs, system.log, system.log.1
    }
    finder.find(root, "notes", record);
    finder.cancel();
    size_t seen;
    {
        std::lock_guard lock(mutex);
        seen = reports.size();
    }
    // cancel() returned with no search running: nothing more comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports.size(), seen);
}

// Searches replaced as fast as keys come: each report is of a search asked
// for, in the order asked, and the last one asked for reports.
TEST(NodeFinderTest, KeystrokesInQuickSuccession) {
    Ref<ZVDNode> root = ZVDNode::init();
    for (int i = 0; i < 20000; ++i)
        addFile(*root, "Others/d" + std::to_string(i % 200) + "/f" + std::to_string(i), uint64_t(i));
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<uint64_t> reported;
    browse::NodeFinder finder;
    uint64_t last = 0;
    for (int i = 0; i < 100; ++i)
        last = finder.find(root, "f" + std::to_string(i % 10), [&](uint64_t n, FindResult r) {
            EXPECT_FALSE(r.cancelled);
            std::lock_guard lock(mutex);
            reported.push_back(n);
            arrived.notify_all();
        });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return !reported.empty() && reported.back() == last; }));
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_LE(reported.size(), 100u);
}
