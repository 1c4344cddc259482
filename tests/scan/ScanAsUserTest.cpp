// The walk with an ordinary user's rights: a directory that user may not read,
// or may list but not search, is skipped with everything below it and
// counted as unreadable. The built program runs as an unprivileged user
// (nobody) when the tests run as root, as they do in CI.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "support/JsonReader.h"
#include "support/RunProgram.h"
#include "support/ScanTestSupport.h"
#include "support/TempTree.h"

namespace {

TEST(ScanWalkAsUser, UnreadableAndUnsearchableDirectoriesAreSkippedAndCounted) {
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0); // mkdtemp makes it private
    tree.file("/open/y", 10);
    tree.file("/secret/x", 20);
    tree.file("/secret/sub/z", 30);
    tree.file("/listonly/f", 50);
    tree.file("/listonly/sub/g", 60);
    // Not even listable: skipped with everything below.
    ASSERT_EQ(chmod(tree.host("/secret").c_str(), 0), 0);
    // Listable but not searchable: its files' status cannot be read, nor its
    // subdirectories opened; not a folder of files of 0 bytes.
    ASSERT_EQ(chmod(tree.host("/listonly").c_str(), 0644), 0);

    RunOptions run;
    run.asNobody = true;
    ProgramResult r = runDiskpie({"--json", "--root", tree.root()}, run);

    // Rights back, so the tree can be removed.
    chmod(tree.host("/secret").c_str(), 0755);
    chmod(tree.host("/listonly").c_str(), 0755);

    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = JsonReader::parse(r.out);
    EXPECT_EQ(leavesOf(doc), (std::map<std::string, int64_t>{{"/open/y", 10}}));
    EXPECT_EQ(doc["size"].integer, 10);
    // The folders left out are counted, the first in walk order named; the
    // exit status stays 0.
    EXPECT_TRUE(r.err == "diskpie: 2 folders could not be read (/secret, \u2026)\n" ||
                r.err == "diskpie: 2 folders could not be read (/listonly, \u2026)\n")
        << r.err;
}

TEST(ScanWalkAsUser, DeviceRootThatCannotBeListedIsRefused) {
    // The user asked for a tree they may not read: a message and status 2
    // rather than an empty result that looks like success.
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    tree.file("/dev-root/x", 5);
    ASSERT_EQ(chmod(tree.host("/dev-root").c_str(), 0311), 0); // searchable, not listable
    RunOptions run;
    run.asNobody = true;
    ProgramResult r = runDiskpie({"--json", "--root", tree.host("/dev-root")}, run);
    chmod(tree.host("/dev-root").c_str(), 0755);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
}

} // namespace

namespace {

// A chain of directories, each holding a file "f" of 1 byte, a side folder
// (long name) with a file "g" of 2 bytes, and the next level (long name).
// Returns the device paths of all files.
std::vector<std::string> makeForkedChain(const TempTree& tree, int levels) {
    std::vector<std::string> files;
    const std::string side(60, 's'), next(60, 'n');
    std::string devicePath = "/chain";
    tree.dir(devicePath);
    int fd = open(tree.host(devicePath).c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; fd >= 0 && i < levels; ++i) {
        int f = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        if (f < 0 || write(f, "x", 1) != 1) return {};
        close(f);
        files.push_back(devicePath + "/f");
        if (mkdirat(fd, side.c_str(), 0755) != 0 || mkdirat(fd, next.c_str(), 0755) != 0) return {};
        int s = openat(fd, side.c_str(), O_RDONLY | O_DIRECTORY);
        int g = openat(s, "g", O_WRONLY | O_CREAT, 0644);
        if (g < 0 || write(g, "xy", 2) != 2) return {};
        close(g);
        close(s);
        files.push_back(devicePath + "/" + side + "/g");
        int n = openat(fd, next.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = n;
        devicePath += "/" + next;
    }
    if (fd >= 0) close(fd);
    return files;
}

TEST(ScanWalkDescriptors, FewFileDescriptorsLoseNothing) {
    // Directories waiting on the stack must not need one open descriptor
    // each: with a low descriptor limit and paths far longer than PATH_MAX,
    // every file is still found.
    TempTree tree;
    const int levels = 400; // about 24,000 bytes deep
    std::vector<std::string> files = makeForkedChain(tree, levels);
    ASSERT_EQ(files.size(), 2u * levels);
    RunOptions run;
    run.fileLimit = 32;
    ProgramResult r = runDiskpie({"--json", "--root", tree.root()}, run);
    scantest::removeDeep(tree.host("/chain"));
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = JsonReader::parse(r.out);
    std::map<std::string, int64_t> leaves = leavesOf(doc);
    size_t found = 0;
    for (const auto& f : files)
        found += leaves.count(f);
    EXPECT_EQ(found, files.size());
    EXPECT_EQ(doc["size"].integer, 3 * levels);
}

} // namespace
