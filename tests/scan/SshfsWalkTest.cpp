// The walk over a real FUSE mount: a tree mounted over sshfs (whose
// listings give no entry types and whose inode numbers are FUSE's own)
// scans to what the same tree scans to read directly, with file sizes and
// with disk usage.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"
#include "scan/ScanFileSystem.h"
#include "support/JsonReader.h"
#include "support/OnCpus.h"
#include "support/RunProgram.h"
#include "support/SshfsMount.h"
#include "support/TempTree.h"

namespace {

TEST(SshfsWalk, MountedTreeScansAsTheTreeItself) {
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    tree.deviceLayout();
    // Whole blocks only, nothing sparse and no hard links: sshfs gives a
    // file's blocks from its length and one link per name, so only such
    // a tree has the same disk usage on both sides.
    tree.file("/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", 3 * 4096);
    tree.file("/private/var/mobile/Library/SMS/sms.db", 4096);
    tree.file("/Applications/Tool.app/Tool", 8192);
    tree.file("/empty", 0);
    tree.dir("/private/var/empty-folder");
    for (int i = 0; i < 600; ++i) // more than one piece of status calls
        tree.file("/private/var/mobile/many/f" + std::to_string(i), 4096 * static_cast<size_t>(1 + i % 3));
    tree.symlink("../Applications/Tool.app/Tool", "/private/toFile");
    tree.symlink("/private/var/mobile", "/toFolder");
    tree.symlink("nowhere", "/dangling");
    ASSERT_EQ(mkfifo(tree.host("/private/fifo").c_str(), 0644), 0);

    SshfsMount mount(tree.root());
    if (!mount.mounted()) GTEST_SKIP() << "no sshfs mount: " << mount.why();

    for (std::vector<std::string> options : {std::vector<std::string>{}, {"--disk-usage"}}) {
        SCOPED_TRACE(options.empty() ? "file sizes" : "disk usage");
        auto scan = [&](const std::string& root) {
            std::vector<std::string> args{"--json", "--root", root};
            args.insert(args.end(), options.begin(), options.end());
            ProgramResult r = runDiskpie(args);
            EXPECT_EQ(r.status, 0) << r.err;
            return r.out;
        };
        std::string direct = scan(tree.root());
        std::string mounted = scan(mount.mountPoint());
        Json doc = JsonReader::parse(direct);
        EXPECT_EQ(leavesOf(doc).size(), 604u);
        EXPECT_EQ(leavesOf(JsonReader::parse(mounted)), leavesOf(doc));
        // Byte for byte: the same listing order, so the same indexes (the
        // headers name their device roots and times).
        EXPECT_TRUE(withoutScanHeader(mounted) == withoutScanHeader(direct))
            << "over the mount: " << mounted.substr(0, 2000);
    }
}

// On one CPU the walk reads a local tree alone, but a mounted one with
// readers beside it: over the mount each call waits out a round trip, and
// only several callers overlap them.
TEST(SshfsWalk, OnOneCpuAMountIsStillReadAhead) {
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    tree.file("/a", 1);
    SshfsMount mount(tree.root());
    if (!mount.mounted()) GTEST_SKIP() << "no sshfs mount: " << mount.why();
    OnCpus one(1);
    for (const std::string& root : {tree.root(), mount.mountPoint()}) {
        SCOPED_TRACE(root);
        ASSERT_TRUE(foundation::setDeviceRoot(root));
        unsigned readers = readerThreads("/");
        ASSERT_TRUE(foundation::setDeviceRoot("/"));
        if (root == tree.root())
            EXPECT_EQ(readers, 0u);
        else
            EXPECT_GE(readers, 4u);
    }
}

} // namespace
