// The directory reader on its own, walked the way the scan walks it: take a
// directory, consume it, then its subdirectories, the last listed first. The
// reader threads read ahead of that walk; whatever they do, the walk must see
// what a reader without threads gives it, directory for directory, and the
// readers must go on reading ahead after the read-ahead budget fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "model/NodeInserter.h"
#include "model/ZVDNode.h"
#include "scan/DirectoryReader.h"
#include "support/DeviceFixture.h"

namespace {

struct Listing {
    std::string path;
    bool opened = false;
    std::vector<std::string> files;
    std::vector<uint64_t> sizes;
    std::vector<std::string> subdirectories;
    bool unreadable = false;
    std::vector<std::tuple<size_t, uint64_t, uint64_t>> linked; // with disk usage: index, device, inode
    bool operator==(const Listing&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listing& l) {
    return out << l.path << " (" << l.files.size() << " files, " << l.subdirectories.size() << " folders)";
}

// Walks from start with the scan's order; before runs ahead of each take.
std::vector<Listing> walk(DirectoryReader& reader, const std::string& start,
                          const std::function<void(WalkDirectory&)>& before = {}) {
    std::vector<Listing> out;
    std::vector<std::shared_ptr<WalkDirectory>> stack{reader.start(start)};
    while (!stack.empty()) {
        std::shared_ptr<WalkDirectory> d = std::move(stack.back());
        stack.pop_back();
        if (before) before(*d);
        reader.take(d);
        Listing l;
        l.path = d->atom()->path();
        l.opened = d->opened();
        for (size_t at = 0; at < d->fileNames().size(); at += l.files.back().size() + 1)
            l.files.emplace_back(d->fileNames().data() + at);
        // Each name's length and hash as insertion takes them from the listing.
        EXPECT_EQ(d->nameLengths().size(), l.files.size()) << l.path;
        EXPECT_EQ(d->nameHashes().size(), l.files.size()) << l.path;
        for (size_t i = 0; i < l.files.size() && i < d->nameLengths().size() && i < d->nameHashes().size();
             ++i) {
            EXPECT_EQ(d->nameLengths()[i], std::min<size_t>(l.files[i].size(), WalkDirectory::kLongName))
                << l.files[i];
            EXPECT_EQ(d->nameHashes()[i], static_cast<uint32_t>(ZVDNode::Inserter::keyHash(l.files[i])))
                << l.files[i];
        }
        l.sizes = d->fileSizes();
        l.unreadable = d->unreadable();
        for (const auto& f : d->linkedFiles())
            l.linked.emplace_back(f.index, f.device, f.inode);
        reader.consumed(*d);
        for (auto& sub : d->subdirectories()) {
            l.subdirectories.emplace_back(sub->atom()->name());
            stack.push_back(std::move(sub));
        }
        d->subdirectories().clear();
        d->releaseListing();
        out.push_back(std::move(l));
    }
    reader.stop();
    return out;
}

struct Shape {
    const char* name;
    std::function<void(const TempTree&)> make;
};

// Trees whose walk order the read-ahead heap must get right: more siblings
// than its packed key has room for, more levels than it has bytes, a folder
// read in shared pieces beside small ones, and a mix of all three.
const Shape kShapes[] = {
    {"ManySiblings",
     [](const TempTree& t) {
         for (int i = 0; i < 300; ++i)
             t.file("/w/s" + std::to_string(i) + "/f", static_cast<size_t>(i % 7));
     }},
    {"DeepChain",
     [](const TempTree& t) {
         std::string path = "/w";
         for (int i = 0; i < 40; ++i) {
             path += "/d" + std::to_string(i);
             t.file(path + "/f", static_cast<size_t>(i));
             t.dir(path + "/side");
         }
     }},
    // Far past the packed key, with side trees at every level: the order of
    // two folders deep down is found by the jumps up their chains.
    {"DeepChainWithSideTrees",
     [](const TempTree& t) {
         std::string path = "/w";
         for (int i = 0; i < 150; ++i) {
             path += "/d";
             t.file(path + "/f", static_cast<size_t>(i % 5));
             if (i % 3 == 0) t.file(path + "/side/s/g", 1);
         }
     }},
    {"LargeFolderAmongSmallOnes",
     [](const TempTree& t) {
         for (int i = 0; i < 3000; ++i)
             t.file("/w/big/f" + std::to_string(i), static_cast<size_t>(i % 13));
         for (int i = 0; i < 50; ++i)
             t.file("/w/small" + std::to_string(i) + "/g", 3);
     }},
    {"Mixed",
     [](const TempTree& t) {
         for (int a = 0; a < 6; ++a)
             for (int b = 0; b < 20; ++b) {
                 std::string dir = "/w/a" + std::to_string(a) + "/b" + std::to_string(b);
                 for (int f = 0; f < (b % 5 == 4 ? 300 : b % 5); ++f)
                     t.file(dir + "/f" + std::to_string(f), static_cast<size_t>(f % 3));
                 if (b % 4 == 0) t.file(dir + "/c/d/e/f", 1);
             }
         // Names of the longest lengths a listing records, and longer.
         for (size_t length : {254, 255})
             t.file("/w/a0/long/" + std::string(length, 'n'), length);
     }},
};

class ScanReaders : public DeviceTest, public ::testing::WithParamInterface<std::tuple<Shape, unsigned>> {};

TEST_P(ScanReaders, WalkSeesWhatAReaderWithoutThreadsGives) {
    const auto& [shape, threads] = GetParam();
    shape.make(tree);
    DirectoryReader alone(0);
    std::vector<Listing> expected = walk(alone, "/w");
    DirectoryReader ahead(threads);
    std::vector<Listing> got = walk(ahead, "/w");
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "at " << i;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ScanReaders,
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Values(1u, 4u, 14u)),
                         [](const ::testing::TestParamInfo<ScanReaders::ParamType>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::to_string(std::get<1>(param.param)) + "threads";
                         });

// Listings read ahead that leave their files' status to the walk whenever
// they may (in a scan, only those the walk waits for): the walk still sees
// what a reader without threads gives it, sizes and hard links included.
struct StatusLeftToWalk {
    StatusLeftToWalk() { DirectoryReader::setStatusLeftToWalkForTesting(true); }
    ~StatusLeftToWalk() { DirectoryReader::setStatusLeftToWalkForTesting(false); }
};

class StatusOnTheWalk : public DeviceTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(StatusOnTheWalk, WalkSeesWhatAReaderWithoutThreadsGives) {
    GetParam().make(tree);
    // A hard link in a folder read ahead, its second name below it.
    tree.file("/w/x/hard", 5);
    tree.dir("/w/x/y");
    ASSERT_EQ(link(tree.host("/w/x/hard").c_str(), tree.host("/w/x/y/hard2").c_str()), 0);
    DirectoryReader alone(0, {}, true);
    std::vector<Listing> expected = walk(alone, "/w");
    StatusLeftToWalk left;
    for (unsigned threads : {1u, 4u}) {
        DirectoryReader reader(threads, {}, true);
        std::vector<Listing> got = walk(reader, "/w");
        ASSERT_EQ(got.size(), expected.size()) << threads << " threads";
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "at " << i << ", " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, StatusOnTheWalk, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& param) { return param.param.name; });

// Listings read as where getdents gives no entry types (sshfs, ifuse, NFS,
// XFS without ftype) for the life of the object.
struct TypesUnknown {
    TypesUnknown() { DirectoryReader::setTypesUnknownForTesting(true); }
    ~TypesUnknown() { DirectoryReader::setTypesUnknownForTesting(false); }
};

class UnknownEntryTypesOfKinds : public DeviceTest {};

// Each entry's type then comes from its own status: the walk sees what it
// sees with the types given, and, with disk usage, the same hard-linked
// files by the device and inode of the status call.
class UnknownEntryTypes : public DeviceTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(UnknownEntryTypes, WalkSeesWhatItSeesWithTypesGiven) {
    GetParam().make(tree);
    DirectoryReader known(4, {}, true);
    std::vector<Listing> expected = walk(known, "/w");
    TypesUnknown unknown;
    for (unsigned threads : {0u, 4u}) {
        DirectoryReader reader(threads, {}, true);
        std::vector<Listing> got = walk(reader, "/w");
        ASSERT_EQ(got.size(), expected.size()) << threads << " threads";
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "at " << i << ", " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, UnknownEntryTypes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& param) { return param.param.name; });

TEST_F(UnknownEntryTypesOfKinds, LinksStayLinksAndHardLinksAreKnownByTheirStatus) {
    tree.file("/w/f", 100);
    tree.file("/w/d/g", 7);
    tree.symlink("f", "/w/linkToFile");
    tree.symlink("d", "/w/linkToDir");
    tree.symlink("nowhere", "/w/dangling");
    ASSERT_EQ(mkfifo(tree.host("/w/fifo").c_str(), 0644), 0);
    ASSERT_EQ(link(tree.host("/w/f").c_str(), tree.host("/w/d/hard").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(tree.host("/w/f").c_str(), &st), 0);
    TypesUnknown unknown;
    DirectoryReader reader(0, {}, true);
    std::vector<Listing> got = walk(reader, "/w");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].files, std::vector<std::string>{"f"});
    EXPECT_EQ(got[0].subdirectories, std::vector<std::string>{"d"});
    EXPECT_EQ(got[0].linked, (std::vector<std::tuple<size_t, uint64_t, uint64_t>>{
                                 {0, uint64_t(st.st_dev), uint64_t(st.st_ino)}}));
    std::vector<std::string> files = got[1].files;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"g", "hard"}));
    ASSERT_EQ(got[1].linked.size(), 1u);
    EXPECT_EQ(std::get<2>(got[1].linked[0]), uint64_t(st.st_ino));
}

class ScanReadersBudget : public DeviceTest {};

// More entries than the read-ahead budget: the readers fill it, sleep, and
// must be woken as the walk consumes, so every folder but the start is still
// read (and classified) ahead of the walk. The walk waits for that before it
// takes each folder; a reader left asleep shows as a folder never read ahead.
// One exception: a reader held up on a folder (a loaded machine) lets the
// others fill the budget with folders the walk reaches later, and then all
// rightly sleep; the walk reads such a folder itself, and that is no miss.
TEST_F(ScanReadersBudget, ReadersResumeAsTheWalkConsumes) {
    constexpr int kFolders = 20, kSubfolders = 20, kFiles = 60; // 24,000 files
    constexpr size_t kBudget = size_t{1} << 14;                 // entries read ahead and not consumed
    for (int a = 0; a < kFolders; ++a)
        for (int b = 0; b < kSubfolders; ++b)
            for (int f = 0; f < kFiles; ++f)
                tree.file("/w/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f" + std::to_string(f));
    for (int a = 0; a < kFolders; ++a)
        tree.file("/w/a" + std::to_string(a) + "/top");
    tree.file("/w/top");

    for (unsigned threads : {1u, 3u, 14u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::mutex mutex;
        std::map<const PathAtom*, size_t> readAhead; // a listing's entries, as the budget counts them
        size_t aheadEntries = 0, walkedEntries = 0;  // read ahead; of those, taken by the walk
        DirectoryReader reader(threads);
        reader.classifyAhead([&](WalkDirectory& d, size_t, size_t, const char*, std::string&) {
            std::lock_guard lock(mutex);
            size_t entries = d.fileSizes().size() + d.subdirectories().size() + 1;
            if (readAhead.emplace(d.atom(), entries).second) aheadEntries += entries;
        });
        size_t missed = 0;
        bool first = true;
        std::vector<Listing> listings = walk(reader, "/w", [&](WalkDirectory& d) {
            if (first) {
                first = false; // read by the walk: nothing is ahead of it
                return;
            }
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (;;) {
                {
                    std::lock_guard lock(mutex);
                    if (auto it = readAhead.find(d.atom()); it != readAhead.end()) {
                        walkedEntries += it->second;
                        break;
                    }
                    if (aheadEntries - walkedEntries >= kBudget) break; // the readers rightly sleep
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    ++missed;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            // A walk slower than the readers, so the budget fills.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        EXPECT_EQ(missed, 0u);
        ASSERT_EQ(listings.size(), size_t{1 + kFolders + kFolders * kSubfolders});
        size_t files = 0;
        for (const auto& l : listings)
            files += l.files.size();
        EXPECT_EQ(files, size_t{1 + kFolders + kFolders * kSubfolders * kFiles});
        if (missed > 0) break;
    }
}

// Once the read-ahead budget is full, the readers sleep; as the walk
// consumes, it wakes one of them, which wakes the next while work is left.
// Here a folder of more files than the budget fills it, and then each of
// its subfolders' classification waits until four readers classify at
// once, and the walk waits for that: it happens only if the wake-up is
// passed on from reader to reader.
TEST_F(ScanReadersBudget, ReadersWokenByTheWalkWakeTheOthers) {
    for (int f = 0; f < 17000; ++f)
        tree.file("/w/big/f" + std::to_string(f));
    for (int a = 0; a < 8; ++a)
        tree.file("/w/big/a" + std::to_string(a) + "/f");
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> classifying;
    bool together = false;
    int timedOut = 0;
    auto waitTogether = [&](std::unique_lock<std::mutex>& lock) {
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return together; })) ++timedOut;
    };
    DirectoryReader reader(6);
    reader.classifyAhead([&](WalkDirectory& d, size_t, size_t, const char*, std::string&) {
        if (d.atom()->name()[0] != 'a') return;
        std::unique_lock lock(mutex);
        classifying.insert(std::this_thread::get_id());
        if (classifying.size() >= 4) together = true;
        changed.notify_all();
        waitTogether(lock);
    });
    std::vector<Listing> listings = walk(reader, "/w", [&](WalkDirectory& d) {
        if (d.atom()->name()[0] != 'a') return;
        std::unique_lock lock(mutex);
        waitTogether(lock);
    });
    EXPECT_EQ(timedOut, 0) << classifying.size() << " readers classified in all";
    EXPECT_EQ(listings.size(), 10u);
}

} // namespace
