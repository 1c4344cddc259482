// Plain and parent delete, and the removal underneath them: it never follows
// a symbolic link and never leaves the device tree.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "delete/DeleteSupport.h"
#include "model/ZVDNode.h"
#include "platform/foundation/FileManager.h"
#include "support/LogCapture.h"

namespace {

using RegularDelete = DeviceTreeTest;

TEST_F(RegularDelete, FileNodeAndFolderNodeWithoutChildren) {
    ZVDNode* leaf = fileNode("Others/private/var/root/x", "/private/var/root/x");
    ZVDNode* keep = fileNode("Others/private/var/root/y", "/private/var/root/y");
    ASSERT_TRUE(leaf && keep);
    EXPECT_TRUE(regularDelete(*leaf));
    EXPECT_FALSE(exists("/private/var/root/x"));
    EXPECT_TRUE(exists("/private/var/root/y"));
    // The tree is the delete flow's to change, not the deleter's.
    EXPECT_EQ(nodeAt("Others/private/var/root/x"), leaf);

    Ref<ZVDNode> empty = ZVDNode::init();
    empty->setName("empty");
    EXPECT_TRUE(regularDelete(*empty));
    EXPECT_TRUE(exists("/private/var/root/y"));
}

// A file node stands for a file: a folder now at its place was not chosen.
TEST_F(RegularDelete, FileNodeWhoseFileIsNowAFolderRemovesNothing) {
    ZVDNode* leaf = fileNode("Others/private/var/root/x", "/private/var/root/x");
    std::filesystem::remove(tree.host("/private/var/root/x"));
    tree.file("/private/var/root/x/inside", 3);
    EXPECT_FALSE(regularDelete(*leaf));
    EXPECT_TRUE(exists("/private/var/root/x/inside"));
}

// A file already gone (a delete tried before) counts as removed, silently.
TEST_F(RegularDelete, MissingFileCountsAsRemoved) {
    ZVDNode* leaf = fileNode("Logs/gone.log", "/private/var/logs/gone.log");
    std::filesystem::remove(tree.host("/private/var/logs/gone.log"));
    LogCapture log;
    EXPECT_TRUE(regularDelete(*leaf));
    EXPECT_TRUE(log.lines().empty());
}

// Run as an unprivileged user, so that one file cannot be removed: every
// other file of the folder still goes, and the folders it emptied with them;
// the folder that still holds the file stays; the result is false.
TEST_F(RegularDelete, FolderWhereOneFileCannotBeRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the removal as nobody";
    for (const char* name : {"a", "b", "sub/c", "sub/deeper/d", "locked/e"})
        fileNode(std::string("Temporary Data/tmp/") + name, std::string("/private/var/tmp/") + name);
    for (const char* dir : {"/private/var/tmp", "/private/var/tmp/sub", "/private/var/tmp/sub/deeper"})
        giveToNobody(tree.host(dir));
    // locked/ stays root's: nobody cannot unlink its file.
    ZVDNode* folder = nodeAt("Temporary Data/tmp");
    ASSERT_TRUE(folder);
    int result = runAsNobody([&] { return regularDelete(*folder) ? 1 : 0; });
    EXPECT_EQ(result, 0);
    for (const char* gone : {"a", "b", "sub/c", "sub/deeper/d"})
        EXPECT_FALSE(exists(std::string("/private/var/tmp/") + gone)) << gone;
    EXPECT_TRUE(exists("/private/var/tmp/locked/e"));
    EXPECT_FALSE(exists("/private/var/tmp/sub"));
    EXPECT_TRUE(exists("/private/var/tmp"));
}

// A folder on the recorded path is swapped for a link between the scan and
// the delete: the link points out of the tree at a root-owned file of the
// same name, which must survive, under a device tree and under "/".
TEST_F(RegularDelete, FolderSwappedForALinkIsNotFollowed) {
    for (bool underSlash : {false, true}) {
        SCOPED_TRACE(underSlash ? "device root /" : "device tree");
        TempTree outside;
        std::string victim = outside.file("/secret/x", 5);
        ASSERT_EQ(chown(victim.c_str(), 0, 0), 0);
        // Under "/" the device paths are the host paths of the tree's files.
        std::string prefix = underSlash ? tree.root() : "";
        ASSERT_TRUE(foundation::setDeviceRoot(underSlash ? "/" : tree.root()));
        tree.file("/private/var/root/dir/x", 3);
        Ref<ZVDNode> top = ZVDNode::init();
        addNode(*top, "Others/dir/x", prefix + "/private/var/root/dir/x");
        ZVDNode* folder = top->child("Others")->child("dir");
        ASSERT_TRUE(folder);
        std::filesystem::rename(tree.host("/private/var/root/dir"), tree.host("/private/var/root/moved"));
        tree.symlink(outside.host("/secret"), "/private/var/root/dir");

        LogCapture log;
        EXPECT_FALSE(regularDelete(*folder));
        EXPECT_TRUE(std::filesystem::exists(victim));
        EXPECT_TRUE(exists("/private/var/root/dir"));     // the link is not the file chosen
        EXPECT_TRUE(exists("/private/var/root/moved/x")); // nor is the file behind the moved folder
        EXPECT_EQ(log.lines().size(), 1u);
        std::filesystem::remove(tree.host("/private/var/root/dir"));
        std::filesystem::remove_all(tree.host("/private/var/root/moved"));
    }
}

using ParentDelete = DeviceTreeTest;

TEST_F(ParentDelete, RemovesTheAttachmentFolderOnly) {
    const std::string folder = "/private/var/mobile/Library/SMS/Attachments/0a/10/GUID-1";
    ZVDNode* attachment = fileNode("Message Attachments/IMG_0001.JPG", folder + "/IMG_0001.JPG");
    tree.file(folder + "/IMG_0001-preview.jpg", 3);
    tree.file(folder + "/sub/extra", 3);
    ZVDNode* sibling = fileNode("Message Attachments/IMG_0002.JPG",
                                "/private/var/mobile/Library/SMS/Attachments/0a/10/GUID-2/IMG_0002.JPG");
    ASSERT_TRUE(attachment && sibling);
    EXPECT_TRUE(parentDelete(*attachment));
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(exists("/private/var/mobile/Library/SMS/Attachments/0a/10/GUID-2/IMG_0002.JPG"));
}

// The messages database names the attachment files; a row naming a file right
// in the attachments folder or higher up must not take every attachment, the
// message store or more with it.
TEST_F(ParentDelete, NeverTheAttachmentsFolderOrAbove) {
    const std::string store = "/private/var/mobile/Library/SMS";
    tree.file(store + "/sms.db", 5);
    tree.file(store + "/Attachments/0a/10/GUID-2/IMG_0002.JPG", 5);
    const std::string files[] = {
        store + "/IMG_0001.JPG",               // the message store itself
        store + "/Attachments/IMG_0001.JPG",   // every attachment at once
        "/private/var/mobile/Library/IMG.JPG", // the folder holding the store
        "/IMG.JPG",                            // the root
    };
    for (const auto& file : files) {
        ZVDNode* node = fileNode("Message Attachments/" + file.substr(file.rfind('/') + 1) + "-" +
                                     std::to_string(file.size()),
                                 file);
        ASSERT_TRUE(node) << file;
        LogCapture log;
        EXPECT_FALSE(parentDelete(*node)) << file;
        EXPECT_TRUE(exists(file)) << file;
        EXPECT_EQ(log.lines().size(), 1u) << file;
    }
    EXPECT_TRUE(exists(store + "/sms.db"));
    EXPECT_TRUE(exists(store + "/Attachments/0a/10/GUID-2/IMG_0002.JPG"));
}

TEST_F(ParentDelete, FolderNodeIsRefusedAndNothingRemoved) {
    fileNode("Message Attachments/odd/IMG.JPG", "/private/var/mobile/Library/SMS/Attachments/0a/IMG.JPG");
    ZVDNode* folder = nodeAt("Message Attachments/odd");
    ASSERT_TRUE(folder);
    LogCapture log;
    EXPECT_FALSE(parentDelete(*folder));
    EXPECT_TRUE(exists("/private/var/mobile/Library/SMS/Attachments/0a/IMG.JPG"));
    EXPECT_EQ(log.lines().size(), 1u);
}

// The removal itself, on paths that must not be followed or climbed.
using RemoveItem = DeviceTreeTest;

TEST_F(RemoveItem, LinksAreRemovedNeverFollowed) {
    TempTree outside;
    outside.file("/target/keep", 4);
    outside.file("/file", 4);
    tree.file("/private/var/a/real/f", 1);
    tree.symlink(outside.host("/target"), "/private/var/a/dirlink");    // final component: a link
    tree.symlink(outside.host("/target"), "/private/var/a/real/inner"); // a link inside a folder
    tree.symlink(outside.host("/file"), "/private/var/a/real/filelink");
    tree.symlink("../../../../outside", "/private/var/a/up");

    struct Case {
        const char* path;
        bool removed;
        bool stillThere;
    } cases[] = {
        {"/private/var/a/dirlink", true, false},
        {"/private/var/a/dirlink/keep", false, false}, // through a link (already gone): refused
        {"/var/a/real/f", false, true},                // /var is a link inside the tree: refused
        {"/private/var/a/up/x", false, false},
        {"/private/var/a/real/../real/f", false, true}, // climbing: refused
        {"/", false, true},
        {"", false, false},
        {"/private/var/a/real", true, false}, // folder with links in it
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(foundation::removeItemAtPath(c.path, &error), c.removed) << c.path;
        EXPECT_EQ(error.empty(), c.removed) << c.path << ": " << error;
        if (c.stillThere) {
            EXPECT_TRUE(exists("/private/var/a/real/f")) << c.path;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(outside.host("/target/keep")));
    EXPECT_TRUE(std::filesystem::exists(outside.host("/file")));
    EXPECT_TRUE(exists("/private/var/a/up"));
    EXPECT_TRUE(exists("/private/var/mobile"));
}

TEST_F(RemoveItem, LinkInAPathComponentUnderSlash) {
    // Device root "/": the same rule holds for host paths.
    foundation::setDeviceRoot("/");
    TempTree outside;
    outside.file("/victim/f", 2);
    tree.dir("/d");
    tree.symlink(outside.host("/victim"), "/d/link");
    std::string error;
    EXPECT_FALSE(foundation::removeItemAtPath(tree.host("/d/link/f"), &error));
    EXPECT_NE(error.find(tree.host("/d/link/f")), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::exists(outside.host("/victim/f")));
    EXPECT_TRUE(foundation::removeItemAtPath(tree.host("/d"), &error)) << error;
    EXPECT_TRUE(std::filesystem::exists(outside.host("/victim/f")));
    EXPECT_FALSE(std::filesystem::exists(tree.host("/d")));
}

// A bind mount shows a folder from elsewhere with the same device number, so
// only its mount tells it apart: a folder that is one, or holds one, is not
// entered. Run in a mount namespace of its own, so no mount outlives the test.
TEST_F(RemoveItem, BindMountIsNotEntered) {
    TempTree outside;
    outside.file("/victim/f", 2);
    outside.file("/victim-file", 2);
    tree.file("/private/var/a/own", 1);
    tree.dir("/private/var/a/mnt");
    tree.dir("/private/var/b");
    tree.file("/private/var/c/own", 1);
    tree.file("/private/var/c/over", 1);
    tree.file("/private/var/d", 1);
    int status = runInChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        for (const char* at : {"/private/var/a/mnt", "/private/var/b"})
            if (mount(outside.host("/victim").c_str(), tree.host(at).c_str(), nullptr, MS_BIND, nullptr) != 0)
                return 77;
        // A single file mounted over a file of the tree.
        for (const char* at : {"/private/var/c/over", "/private/var/d"})
            if (mount(outside.host("/victim-file").c_str(), tree.host(at).c_str(), nullptr, MS_BIND,
                      nullptr) != 0)
                return 77;
        // The root's descriptor is taken again here: one opened before the
        // mounts would still look at the mounts outside this namespace.
        if (!foundation::setDeviceRoot(tree.root())) return 78;
        int removed = 0;
        // Holds one, is one, holds a file mounted over, is a file mounted over.
        for (const char* path : {"/private/var/a", "/private/var/b", "/private/var/c", "/private/var/d"}) {
            std::string error;
            if (foundation::removeItemAtPath(path, &error)) ++removed;
            if (error.find("cross-device") == std::string::npos) ++removed;
        }
        std::string error;
        if (foundation::removeFileAtPath("/private/var/d", &error)) ++removed;
        return removed;
    });
    if (status == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(outside.host("/victim/f")));
    EXPECT_TRUE(std::filesystem::exists(outside.host("/victim-file")));
    EXPECT_FALSE(exists("/private/var/a/own")); // the rest is still removed
    EXPECT_FALSE(exists("/private/var/c/own"));
}

} // namespace
