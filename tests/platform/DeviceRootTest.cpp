// The device root: device paths map under it, and symbolic links inside it
// resolve as if it were "/".
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"
#include "scan/DiskSize.h"
#include "support/TempTree.h"

namespace {

class DeviceRoot : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(foundation::setDeviceRoot(tree.root())); }
    void TearDown() override { ASSERT_TRUE(foundation::setDeviceRoot("/")); }

    // The content of a device path opened through the root, or "<error>".
    std::string readThroughRoot(const std::string& devicePath) {
        int fd = foundation::openInRoot(devicePath, O_RDONLY);
        if (fd < 0) return "<error>";
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
    }

    TempTree tree;
};

TEST_F(DeviceRoot, RootIsCanonical) {
    EXPECT_EQ(foundation::deviceRoot(), tree.root());
    EXPECT_FALSE(foundation::deviceRootIsSlash());
    // A root given with a trailing slash and a dot component is stored canonical.
    ASSERT_TRUE(foundation::setDeviceRoot(tree.root() + "/./"));
    EXPECT_EQ(foundation::deviceRoot(), tree.root());
    ASSERT_TRUE(foundation::setDeviceRoot("/"));
    EXPECT_TRUE(foundation::deviceRootIsSlash());
    EXPECT_EQ(foundation::hostPath("/etc/x"), "/etc/x");
}

TEST_F(DeviceRoot, MissingOrNonDirectoryRootIsRefusedAndKeepsTheOldOne) {
    tree.file("/plain", 1);
    EXPECT_FALSE(foundation::setDeviceRoot(tree.host("/no-such-dir")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(foundation::setDeviceRoot(tree.host("/plain")));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(foundation::deviceRoot(), tree.root());
}

TEST_F(DeviceRoot, HostAndDevicePathsMapBothWays) {
    EXPECT_EQ(foundation::hostPath("/private/var/x"), tree.root() + "/private/var/x");
    EXPECT_EQ(foundation::hostPath("/"), tree.root() + "/");
    EXPECT_EQ(foundation::devicePathOfHost(tree.root() + "/a/b"), std::optional<std::string>("/a/b"));
    EXPECT_EQ(foundation::devicePathOfHost(tree.root()), std::optional<std::string>("/"));
    EXPECT_EQ(foundation::devicePathOfHost(tree.root() + "x/a"),
              std::nullopt); // a sibling with a longer name
    EXPECT_EQ(foundation::devicePathOfHost("/etc/passwd"), std::nullopt);
}

TEST_F(DeviceRoot, LinksResolveInsideTheRoot) {
    tree.deviceLayout(); // /var -> private/var
    tree.write("/private/var/mobile/note", "inside");
    tree.write("/etc/passwd", "device passwd");
    tree.symlink("/etc/passwd", "/private/var/abs");                    // absolute: inside the root
    tree.symlink("../../../../../../../etc/passwd", "/private/var/up"); // climbs no higher than the root
    tree.symlink("/var/mobile/note", "/private/var/chained");           // through /var
    struct Case {
        const char* devicePath;
        const char* content;
    };
    for (const Case& c : {Case{"/var/mobile/note", "inside"}, Case{"/private/var/mobile/note", "inside"},
                          Case{"/private/var/abs", "device passwd"}, Case{"/private/var/up", "device passwd"},
                          Case{"/var/chained", "inside"}, Case{"/../../etc/passwd", "device passwd"},
                          Case{"/missing", "<error>"}}) {
        EXPECT_EQ(readThroughRoot(c.devicePath), c.content) << c.devicePath;
    }
}

TEST_F(DeviceRoot, StatAndRealpathFollowLinksInsideTheRoot) {
    tree.deviceLayout();
    tree.file("/private/var/mobile/ten", 10);
    tree.symlink("/private/var/mobile/ten", "/tenlink");
    tree.symlink("/nowhere", "/dangling");
    struct stat st;
    ASSERT_TRUE(foundation::statInRoot("/var/mobile/ten", &st));
    EXPECT_EQ(st.st_size, 10);
    ASSERT_TRUE(foundation::statInRoot("/tenlink", &st));
    EXPECT_EQ(st.st_size, 10);
    EXPECT_FALSE(foundation::statInRoot("/dangling", &st));
    EXPECT_FALSE(foundation::statInRoot("/missing", &st));

    EXPECT_EQ(foundation::realpathInRoot("/var/mobile/ten"),
              std::optional<std::string>("/private/var/mobile/ten"));
    EXPECT_EQ(foundation::realpathInRoot("/tenlink"), std::optional<std::string>("/private/var/mobile/ten"));
    EXPECT_EQ(foundation::realpathInRoot("//var/./mobile/../mobile/ten"),
              std::optional<std::string>("/private/var/mobile/ten"));
    EXPECT_EQ(foundation::realpathInRoot("/"), std::optional<std::string>("/"));
    // Relative targets resolve from the link's folder and never climb above the root.
    tree.file("/etc/passwd", 1);
    tree.file("/a/c/file", 1);
    tree.symlink("../c", "/a/b/rel");
    tree.symlink("../../../../../../etc", "/a/b/climb");
    tree.symlink("/a/b/rel", "/a/b/toRel");
    struct Case {
        const char* devicePath;
        const char* canonical;
    };
    for (const Case& c :
         {Case{"/a/b/rel/file", "/a/c/file"}, Case{"/a/b/climb/passwd", "/etc/passwd"},
          Case{"/a/b/toRel", "/a/c"}, Case{"/a/b/toRel/", "/a/c"}, Case{"/a/b/../c/file", "/a/c/file"}})
        EXPECT_EQ(foundation::realpathInRoot(c.devicePath), std::optional<std::string>(c.canonical))
            << c.devicePath;
    EXPECT_EQ(foundation::realpathInRoot("/var/mobile/ten/below"), std::nullopt);
    EXPECT_EQ(foundation::realpathInRoot("/dangling"), std::nullopt);
}

TEST_F(DeviceRoot, LinkLoopFails) {
    tree.symlink("/loop2", "/loop1");
    tree.symlink("/loop1", "/loop2");
    EXPECT_EQ(readThroughRoot("/loop1"), "<error>");
    EXPECT_EQ(foundation::realpathInRoot("/loop1"), std::nullopt);
    EXPECT_EQ(errno, ELOOP);
}

TEST_F(DeviceRoot, DiskSizeCountsOneFileSystemOnce) {
    // The tree lies on one file system: /private/var and / count once.
    auto slash = foundation::fileSystemAttributes("/");
    ASSERT_TRUE(slash.has_value());
    EXPECT_GT(slash->size, 0u);
    EXPECT_EQ(measureDiskSize(), slash->size); // no /private/var: it adds 0
    tree.deviceLayout();
    auto var = foundation::fileSystemAttributes("/private/var");
    ASSERT_TRUE(var.has_value());
    EXPECT_EQ(var->fsid, slash->fsid);
    EXPECT_EQ(measureDiskSize(), slash->size);
    // Through the /var link the same file system is found.
    EXPECT_EQ(foundation::fileSystemAttributes("/var")->fsid, slash->fsid);
}

} // namespace
