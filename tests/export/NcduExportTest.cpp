// The category tree in ncdu's JSON export format, read back by ncdu (under
// tmux) and gdu.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "export/NcduExport.h"
#include "support/AddFile.h"
#include "support/Captured.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"
#include "tui/TmuxScreen.h"

namespace {

TEST(NcduExport, FoldersAreArraysOfTheirEntryAndChildrenLeavesEntries) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    addFile(*root, "Apps/x", 2000, "/a/x");
    addFile(*root, "Apps/Maps/data", 700, "/a/d");
    // A file filed at a node that holds others: the node takes the file's
    // size, 300 more than its child; its parent keeps 700 of its own.
    addFile(*root, "Apps/Maps", 1000, "/a/Maps.app");
    addFile(*root, "Odd \"q\"\x01\xFF", 5, "/o");
    root->setSort(true);
    ScanHeader h;
    h.version = "1.2.3";
    h.scanned = 1798927800;
    EXPECT_EQ(captured([&](std::FILE* f) { writeNcdu(f, *root, &h); }),
              "[1,2,{\"progname\":\"diskpie\",\"progver\":\"1.2.3\",\"timestamp\":1798927800},\n"
              "[{\"name\":\"Disk\",\"asize\":0,\"dsize\":0},\n"
              "[{\"name\":\"Apps\",\"asize\":700,\"dsize\":700},\n"
              "{\"name\":\"x\",\"asize\":2000,\"dsize\":2000},\n"
              "[{\"name\":\"Maps\",\"asize\":300,\"dsize\":300},\n"
              "{\"name\":\"data\",\"asize\":700,\"dsize\":700}]],\n"
              "{\"name\":\"Odd \\\"q\\\"\\u0001\xEF\xBF\xBD\",\"asize\":5,\"dsize\":5}]]\n");
    // An empty scan is still a folder to open.
    Ref<ZVDNode> empty = ZVDNode::init();
    empty->setName("Disk");
    EXPECT_EQ(captured([&](std::FILE* f) { writeNcdu(f, *empty, nullptr); }),
              "[1,2,{\"progname\":\"diskpie\",\"progver\":\"\",\"timestamp\":0},\n"
              "[{\"name\":\"Disk\",\"asize\":0,\"dsize\":0}]]\n");
}

// A device tree of 3 MiB of apps' data, 1 MiB of logs, exported by the program.
struct Exported {
    TempTree tree;
    TempTree outside; // the export lies outside the scanned tree, in a folder of its own
    std::string file;
    ProgramResult result;
    Exported() {
        tree.file("/private/var/mobile/Library/Logs/big.log", 1 << 20);
        tree.file("/private/var/mobile/Containers/Data/Application/X/Documents/a", 3 << 20);
        tree.symlink("private/var", "/var");
        file = outside.root() + "/export-ncdu.json";
        result = runDiskpie({"--root", tree.root(), "--export-ncdu", file});
    }
};

TEST(NcduExportProgram, GduReadsTheCategories) {
    if (access("/usr/bin/gdu", X_OK) != 0) GTEST_SKIP() << "no gdu";
    Exported e;
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    EXPECT_EQ(e.result.out, "");
    ProgramResult gdu = runProgram({"/usr/bin/gdu", "-f", e.file, "-n", "-p"});
    ASSERT_EQ(gdu.status, 0) << gdu.err;
    EXPECT_NE(gdu.out.find("3.0 MiB /Application Data"), std::string::npos) << gdu.out;
    EXPECT_NE(gdu.out.find("1.0 MiB /Logs"), std::string::npos) << gdu.out;
}

TEST(NcduExportProgram, NcduBrowsesTheCategories) {
    if (access("/usr/bin/ncdu", X_OK) != 0 || access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "no ncdu or tmux";
    Exported e;
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    TmuxScreen screen({"/usr/bin/ncdu", "-f", e.file}, {"TERM=xterm-256color", "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(screen.started());
    ASSERT_TRUE(screen.waitFor("--- Disk ")) << screen.text();
    std::string top = screen.text();
    EXPECT_NE(top.find("[imported]"), std::string::npos) << top;
    auto lineOf = [](const std::string& text, const std::string& name) {
        size_t at = text.find(name);
        if (at == std::string::npos) return std::string();
        size_t start = text.rfind('\n', at) + 1;
        return text.substr(start, text.find('\n', at) - start);
    };
    EXPECT_TRUE(lineOf(top, "/Application Data").starts_with("    3.0 MiB [")) << top;
    EXPECT_TRUE(lineOf(top, "/Logs").starts_with("    1.0 MiB [")) << top;
    // Into the largest category.
    screen.keys({"Enter"});
    ASSERT_TRUE(screen.waitFor("--- Disk/Application Data ")) << screen.text();
    EXPECT_NE(screen.text().find("    3.0 MiB ["), std::string::npos) << screen.text();
    screen.keys({"q"});
    EXPECT_TRUE(screen.waitFor("exited with 0")) << screen.text();
}

TEST(NcduExportProgram, AFileThatCannotBeWrittenFails) {
    TempTree tree;
    ProgramResult r =
        runDiskpie({"--root", tree.root(), "--export-ncdu", tree.root() + "/no/such/folder/x.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write " + tree.root() + "/no/such/folder/x.json: No such file or directory"),
              std::string::npos)
        << r.err;
    // To standard output, with --report after it on request.
    ProgramResult both = runDiskpie({"--root", tree.root(), "--export-ncdu", "-", "--report"});
    EXPECT_EQ(both.status, 0);
    EXPECT_TRUE(both.out.starts_with("[1,2,{\"progname\":\"diskpie\"")) << both.out;
    EXPECT_NE(both.out.find("]]\nDisk\n"), std::string::npos) << both.out;
}

} // namespace
