// The walk with an ordinary user's rights: a directory that user may not read
// is skipped with everything below it, and a file whose status cannot be read
// is still filed, with size 0. The built program runs as an unprivileged user
// (nobody) when the tests run as root, as they do in CI.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "JsonReader.h"
#include "RunProgram.h"
#include "support/TempTree.h"

namespace {

std::map<std::string, int64_t> leavesOf(const Json& root) {
    std::map<std::string, int64_t> out;
    std::vector<const Json*> stack{&root};
    while (!stack.empty()) {
        const Json* j = stack.back();
        stack.pop_back();
        if (j->has("filename")) out[(*j)["filename"].string] = (*j)["size"].integer;
        if (j->has("children"))
            for (const auto& c : (*j)["children"].array) stack.push_back(&c);
    }
    return out;
}

TEST(ScanWalkAsUser, UnreadableDirectoryIsSkippedAndUnstatableFileCountsZero) {
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0); // mkdtemp makes it private
    tree.file("/open/y", 10);
    tree.file("/secret/x", 20);
    tree.file("/secret/sub/z", 30);
    tree.file("/listonly/f", 50);
    tree.file("/listonly/sub/g", 60);
    // Not even listable: skipped with everything below.
    ASSERT_EQ(chmod(tree.host("/secret").c_str(), 0), 0);
    // Listable but not searchable: its files are listed but their status
    // cannot be read, and its subdirectories cannot be opened.
    ASSERT_EQ(chmod(tree.host("/listonly").c_str(), 0644), 0);

    RunOptions run;
    run.asNobody = true;
    ProgramResult r = runDiskpie({"--json", "--root", tree.root()}, run);

    // Rights back, so the tree can be removed.
    chmod(tree.host("/secret").c_str(), 0755);
    chmod(tree.host("/listonly").c_str(), 0755);

    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = JsonReader::parse(r.out);
    EXPECT_EQ(leavesOf(doc), (std::map<std::string, int64_t>{{"/open/y", 10}, {"/listonly/f", 0}}));
    EXPECT_EQ(doc["size"].integer, 10);
    // Nothing about the skipped directory reaches the user.
    EXPECT_EQ(r.err, "");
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
