// --disk-usage: sizes are the blocks a file takes, and a file with several
// hard links counts once, where the walk first meets it; the JSON and the
// report both follow it. Without it, sizes are the files' own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "model/SizeText.h"
#include "support/JsonReader.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

int64_t allocated(const std::string& hostPath) {
    struct stat st;
    return ::stat(hostPath.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

TEST(DiskUsage, SparseFilesCountWhatTheyTakeAndHardLinksCountOnce) {
    TempTree tree;
    // 10 GiB long, one 4 KiB block written at its start.
    std::string sparse = tree.write("/data/sparse.img", std::string(4096, 's'));
    ASSERT_EQ(::truncate(sparse.c_str(), int64_t(10) << 30), 0);
    // One file of 20000 bytes under three names, two of them in one folder.
    std::string first = tree.file("/data/pair/first", 20000);
    ASSERT_EQ(::link(first.c_str(), tree.host("/data/pair/again").c_str()), 0);
    tree.dir("/other");
    ASSERT_EQ(::link(first.c_str(), tree.host("/other/second").c_str()), 0);
    tree.file("/data/plain", 3000);
    const int64_t sparseBlocks = allocated(sparse), pairBlocks = allocated(first),
                  plainBlocks = allocated(tree.host("/data/plain"));
    ASSERT_LT(sparseBlocks, int64_t(1) << 20); // the file system keeps it sparse

    ProgramResult apparent = runDiskpie({"--json", tree.root()});
    ASSERT_EQ(apparent.status, 0) << apparent.err;
    std::map<std::string, int64_t> sizes = leavesOf(JsonReader::parse(apparent.out));
    EXPECT_EQ(sizes, (std::map<std::string, int64_t>{{"/data/sparse.img", int64_t(10) << 30},
                                                     {"/data/pair/first", 20000},
                                                     {"/data/pair/again", 20000},
                                                     {"/other/second", 20000},
                                                     {"/data/plain", 3000}}));

    ProgramResult usage = runDiskpie({"--json", "--disk-usage", tree.root()});
    ASSERT_EQ(usage.status, 0) << usage.err;
    Json doc = JsonReader::parse(usage.out);
    sizes = leavesOf(doc);
    ASSERT_EQ(sizes.size(), 5u); // every name is still there
    EXPECT_EQ(sizes["/data/sparse.img"], sparseBlocks);
    EXPECT_EQ(sizes["/data/plain"], plainBlocks);
    // One of the three names carries the file, the others nothing.
    int carriers = 0;
    for (const char* name : {"/data/pair/first", "/data/pair/again", "/other/second"}) {
        if (sizes[name] == 0) continue;
        ++carriers;
        EXPECT_EQ(sizes[name], pairBlocks) << name;
    }
    EXPECT_EQ(carriers, 1);
    EXPECT_EQ(doc["size"].integer, sparseBlocks + pairBlocks + plainBlocks);

    // The report follows it.
    RunOptions c;
    c.env = {{"LC_ALL", "C"}};
    ProgramResult report = runDiskpie({"--report", "--disk-usage", tree.root()}, c);
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_TRUE(report.out.starts_with(
        "Disk\n" + sizeText(uint64_t(sparseBlocks + pairBlocks + plainBlocks)) + " used out of "))
        << report.out;
}

} // namespace
