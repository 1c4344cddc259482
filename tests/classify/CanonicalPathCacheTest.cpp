#include <cerrno>
#include <gtest/gtest.h>

#include "classify/CanonicalPathCache.h"
#include "support/DeviceFixture.h"

namespace {

class CanonicalPathCacheTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        tree.file("/private/var/lib/a/file");
        tree.file("/private/var/lib/a/other");
        tree.dir("/private/var/lib/b");
        tree.symlink("a", "/private/var/lib/rel");                  // relative, to a directory
        tree.symlink("/private/var/lib/a", "/private/var/lib/abs"); // absolute
        tree.symlink("../lib/a/file", "/private/var/lib/b/tofile");
        tree.symlink("rel", "/private/var/lib/chain");
        tree.symlink("missing", "/private/var/lib/dangling");
        tree.symlink("loop2", "/private/var/lib/loop1");
        tree.symlink("loop1", "/private/var/lib/loop2");
        tree.symlink("/../../..", "/private/var/lib/up");
        tree.symlink("../../lib/a/file", "/private/var/lib/a/dotdot");
        tree.symlink("rel/../b", "/private/var/lib/through");  // ".." after a link
        tree.symlink("a/file/", "/private/var/lib/slashfile"); // trailing "/" on a file
        tree.symlink("./a/./file", "/private/var/lib/dots");
        tree.symlink("..", "/private/var/lib/parent");
        // A chain of twelve links, longer than the cache follows by hand.
        tree.symlink("a/file", "/private/var/lib/chain0");
        for (int i = 1; i < 12; ++i)
            tree.symlink("chain" + std::to_string(i - 1), "/private/var/lib/chain" + std::to_string(i));
    }
    // Device paths, each resolved by the cache and by realpathInRoot, in an
    // order that fills the cache before it is relied on.
    const std::vector<std::string> paths = {
        "/",
        "/.",
        "/var",
        "/var/lib",
        "/var/lib/a/file",
        "/var/lib/a/other",
        "/var/lib/rel/file",
        "/var/lib/abs/file",
        "/var/lib/b/tofile",
        "/var/lib/chain/other",
        "/var/lib/chain",
        "/var/lib/dangling",
        "/var/lib/dangling/x",
        "/var/lib/loop1",
        "/var/lib/loop1/x",
        "/var/lib/a/file/x",
        "/var/lib/a/missing",
        "/var/lib/missing/x",
        "/var/lib/a/../b",
        "/var/lib//a/file",
        "/var/lib/a/",
        "/var/lib/up/private",
        "/var/lib/up",
        "relative",
        "/private/var/lib/a/file",
        "/var/lib/rel/../b",
        "/var/lib/a/dotdot",
        "/var/lib/through",
        "/var/lib/slashfile",
        "/var/lib/dots",
        "/var/lib/parent",
        "/var/lib/parent/lib/a",
        "/var/lib/chain11",
        "/var/lib/chain11/x",
        "/var/lib/up/private/var/lib/a/file",
    };
    void compareAll(const std::function<std::string(const std::string&)>& map) {
        CanonicalPathCache cache;
        for (int round = 0; round < 2; ++round) {
            for (const auto& p : paths) {
                std::string path = map(p);
                errno = 0;
                auto expected = foundation::realpathInRoot(path);
                int expectedErrno = expected ? 0 : errno;
                errno = 0;
                auto got = cache.resolve(path);
                EXPECT_EQ(got, expected) << path;
                if (!expected) {
                    EXPECT_EQ(errno, expectedErrno) << path;
                }
            }
        }
    }
};

TEST_F(CanonicalPathCacheTest, SameAsRealpathInsideADeviceRoot) {
    compareAll([](const std::string& p) { return p; });
}

TEST_F(CanonicalPathCacheTest, SameAsRealpathWithTheRootSlash) {
    std::string host = tree.root();
    foundation::setDeviceRoot("/");
    compareAll([&](const std::string& p) { return p.front() == '/' ? host + p : p; });
}

} // namespace
