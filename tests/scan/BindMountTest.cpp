// A mount that shows a folder the walk already reaches through another
// mount (a bind mount of part of the tree, or of the tree itself, inside it)
// is not entered, so what it shows counts once: the rule on mount tables,
// then real bind mounts (as root; skipped where mounting is not permitted).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "scan/MountTable.h"
#include "support/JsonReader.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

// Mount 1 is the root file system, 2 a tmpfs on /tmp; the walk starts at
// /tmp/t unless a case says otherwise.
constexpr const char* kBase = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "2 1 0:30 / /tmp rw - tmpfs tmpfs rw\n";

struct MountCase {
    const char* name;
    const char* lines; // after kBase
    uint64_t mount;    // the mount the walk meets
    const char* start;
    const char* expected; // where else it shows, or null
};

const MountCase kCases[] = {
    {"BindOfAFolderOfTheTree", "3 2 0:30 /t/a /tmp/t/b/a2 rw - tmpfs tmpfs rw\n", 3, "/tmp/t", "/tmp/t/a"},
    {"BindOfTheTreeInsideItself", "3 2 0:30 /t /tmp/t/self rw - tmpfs tmpfs rw\n", 3, "/tmp/t", "/tmp/t"},
    {"BindOfAFolderOutsideTheWalk", "3 2 0:30 /elsewhere /tmp/t/e rw - tmpfs tmpfs rw\n", 3, "/tmp/t",
     nullptr},
    {"EarlierOfTwoBindsOfOneFolder",
     "3 1 8:1 /srv/x /tmp/t/x1 rw - ext4 /dev/sda1 rw\n4 1 8:1 /srv/x /tmp/t/x2 rw - ext4 /dev/sda1 rw\n", 3,
     "/tmp/t", nullptr},
    {"LaterOfTwoBindsOfOneFolder",
     "3 1 8:1 /srv/x /tmp/t/x1 rw - ext4 /dev/sda1 rw\n4 1 8:1 /srv/x /tmp/t/x2 rw - ext4 /dev/sda1 rw\n", 4,
     "/tmp/t", "/tmp/t/x1"},
    {"BindInsideABindThatShowsMore",
     "3 1 8:1 /srv /tmp/t/s rw - ext4 /dev/sda1 rw\n"
     "4 1 8:1 /srv/x/y /tmp/t/y rw - ext4 /dev/sda1 rw\n",
     4, "/tmp/t", "/tmp/t/s/x/y"},
    {"WholeRootFileSystemWalked", "3 1 8:1 /srv/x /mnt/x rw - ext4 /dev/sda1 rw\n", 3, "/", "/srv/x"},
    {"AnotherFileSystem", "3 2 0:31 / /tmp/t/m rw - tmpfs tmpfs rw\n", 3, "/tmp/t", nullptr},
    {"EscapedSpaces", "3 2 0:30 /t/a\\040b /tmp/t/c\\040d rw - tmpfs tmpfs rw\n", 3, "/tmp/t", "/tmp/t/a b"},
    {"ShownOnlyThroughItself", "3 2 0:30 /t/a /tmp/t/a rw - tmpfs tmpfs rw\n", 3, "/tmp/t/a", nullptr},
    {"MalformedLinesLeftOut", "x y\n3 2 0:30 /t/a\n4 2 0:30 /t/a /tmp/t/a4 rw - tmpfs tmpfs rw\n", 4,
     "/tmp/t", "/tmp/t/a"},
};

class MountTableRule : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountTableRule, ShowsElsewhere) {
    const MountCase& c = GetParam();
    MountTable table = MountTable::parse(std::string(kBase) + c.lines);
    // Every path through a mount of the table is taken as confirmed; none
    // found by the tails of a mount's root.
    std::optional<std::string> got =
        table.shownElsewhere(c.mount, c.start, [](const std::string&, uint64_t id) { return id != 0; });
    if (c.expected)
        EXPECT_EQ(got.value_or("(nothing)"), c.expected);
    else
        EXPECT_FALSE(got) << *got;
}

INSTANTIATE_TEST_SUITE_P(Cases, MountTableRule, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MountCase>& p) { return p.param.name; });

TEST(MountTableRuleConfirm, APathTheCheckRefusesIsNoDuplicate) {
    // Say the folder is hidden there by another mount: the walk enters this one.
    MountTable table =
        MountTable::parse(std::string(kBase) + "3 2 0:30 /t/a /tmp/t/b/a2 rw - tmpfs tmpfs rw\n");
    std::vector<std::pair<std::string, uint64_t>> asked;
    EXPECT_FALSE(table.shownElsewhere(3, "/tmp/t", [&](const std::string& path, uint64_t id) {
        asked.emplace_back(path, id);
        return false;
    }));
    // Then the tails of its root below the start, and the start.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, uint64_t>>{
                         {"/tmp/t/a", 2}, {"/tmp/t/t/a", 0}, {"/tmp/t/a", 0}, {"/tmp/t", 0}}));
}

TEST(MountTableRuleTails, FolderOfAMountMissingFromTheTableIsFoundBelowTheStart) {
    // In a chroot at /srv/root the walk starts at /tmp/t; the mount holding
    // it is not listed. The bind mount's root names the folder from the file
    // system's top; a tail of it below the start is that folder.
    MountTable table = MountTable::parse("7 1 8:1 /srv/root/tmp/t/a /tmp/t/b/a2 rw - ext4 /dev/sda1 rw\n"
                                         "8 1 8:1 /srv/root/tmp/t /tmp/t/self rw - ext4 /dev/sda1 rw\n");
    std::vector<std::string> asked;
    auto only = [&asked](const char* real) {
        return [&asked, real](const std::string& path, uint64_t id) {
            asked.push_back(path);
            return id == 0 && path == real;
        };
    };
    EXPECT_EQ(table.shownElsewhere(7, "/tmp/t", only("/tmp/t/a")).value_or("(nothing)"), "/tmp/t/a");
    // The path through the other bind mount (refused here) comes first.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"/tmp/t/self/a", "/tmp/t/srv/root/tmp/t/a", "/tmp/t/root/tmp/t/a",
                                        "/tmp/t/tmp/t/a", "/tmp/t/t/a", "/tmp/t/a"}));
    EXPECT_EQ(table.shownElsewhere(8, "/tmp/t", only("/tmp/t")).value_or("(nothing)"), "/tmp/t");
    // A folder the start does not hold is no duplicate.
    asked.clear();
    EXPECT_FALSE(table.shownElsewhere(7, "/tmp/t", only("/nowhere")));
    EXPECT_EQ(asked.size(), 7u); // through mount 8, five tails and the start itself
}

// Bind mounts made by the test, undone whatever happens.
class BindMounts {
public:
    // False (with the reason in why) when mounting is not permitted here.
    bool bind(const std::string& from, const std::string& to) {
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why = std::string(std::strerror(errno));
            return false;
        }
        points_.push_back(to);
        return true;
    }
    ~BindMounts() {
        for (auto it = points_.rbegin(); it != points_.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    std::string why;

private:
    std::vector<std::string> points_;
};

TEST(BindMountWalk, WhatABindMountShowsAgainCountsOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    TempTree tree, outside;
    tree.file("/a/f", 1000);
    tree.dir("/b/a2");
    tree.dir("/self");
    tree.dir("/x1");
    tree.dir("/x2");
    outside.file("/o", 50);
    BindMounts mounts;
    if (!mounts.bind(tree.host("/a"), tree.host("/b/a2")))
        GTEST_SKIP() << "mount not permitted: " << mounts.why;
    ASSERT_TRUE(mounts.bind(tree.root(), tree.host("/self")));
    ASSERT_TRUE(mounts.bind(outside.root(), tree.host("/x1")));
    ASSERT_TRUE(mounts.bind(outside.root(), tree.host("/x2")));

    ProgramResult r = runDiskpie({"--json", "--root", tree.root()});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = JsonReader::parse(r.out);
    // The tree's folder where it lies; a folder from outside where it was
    // mounted first.
    EXPECT_EQ(leavesOf(doc), (std::map<std::string, int64_t>{{"/a/f", 1000}, {"/x1/o", 50}}));
    EXPECT_EQ(doc["size"].integer, 1050);

    // Walked from below, where the folder it shows is not reached otherwise,
    // a bind mount is entered.
    r = runDiskpie({"--json", "--root", tree.host("/b")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(leavesOf(JsonReader::parse(r.out)), (std::map<std::string, int64_t>{{"/a2/f", 1000}}));
}

} // namespace
