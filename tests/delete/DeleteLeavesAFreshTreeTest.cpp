// After any delete the tree the program holds is the tree a fresh scan of
// the device finds: diskpie --delete P --yes --json against a new scan, for
// every delete kind, with what the delete removed from the disk.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "delete/DeleteSupport.h"
#include "support/JsonReader.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"
#include "support/TreeText.h"

namespace {

std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>\n";
}

const std::string kAttachments = "/private/var/mobile/Library/SMS/Attachments/0a";
const std::string kLegacyApp = "/private/var/mobile/Applications/1111-AAAA";
const std::string kDpkgDatabase = "/private/var/lib/dpkg/";

// A device tree with something of every delete kind.
void buildDevice(const TempTree& tree, bool packages) {
    tree.deviceLayout();
    chmod(tree.root().c_str(), 0755);
    tree.file("/private/var/root/x", 10);
    tree.file("/private/var/root/keep", 3);
    tree.file("/private/var/root/dir/a", 4);
    tree.file("/private/var/root/dir/sub/b", 5);
    tree.file("/private/var/logs/old.log", 7);
    tree.file("/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", 2048);
    tree.file("/private/var/mobile/Media/DCIM/100APPLE/IMG_0003.JPG", 100);
    tree.write(kLegacyApp + "/Foo.app/Info.plist",
               plist("<key>CFBundleDisplayName</key><string>Foo</string>"
                     "<key>CFBundleIdentifier</key><string>org.example.foo</string>"));
    tree.file(kLegacyApp + "/Foo.app/Foo", 100);
    tree.file(kLegacyApp + "/Documents/notes", 5);
    // Two attachments in one folder, its preview beside them, and one in a
    // folder of its own.
    tree.file(kAttachments + "/GUID-1/IMG_0002.JPG", 30);
    tree.file(kAttachments + "/GUID-1/Report.pdf", 20);
    tree.file(kAttachments + "/GUID-1/Previews/thumb.jpg", 3);
    tree.file(kAttachments + "/GUID-2/other.JPG", 40);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tree.host("/private/var/mobile/Library/SMS/sms.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE attachment (filename TEXT, transfer_name TEXT);"
                           "INSERT INTO attachment VALUES "
                           "('~/Library/SMS/Attachments/0a/GUID-1/IMG_0002.JPG', 'IMG_0002.JPG'),"
                           "('~/Library/SMS/Attachments/0a/GUID-1/Report.pdf', 'Report.pdf'),"
                           "('~/Library/SMS/Attachments/0a/GUID-2/other.JPG', 'other.JPG');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    if (packages) installPackages(tree, {"lone", "configured"});
}

TEST(DeleteLeavesAFreshTree, EveryKind) {
    const bool packages = geteuid() == 0; // installing into the tree's database needs root
    struct Case {
        std::string categoryPath;
        std::vector<std::string> gone, kept; // device paths
        // What dpkg rewrites or keeps beside the package's node (device path
        // prefixes), left out of both trees.
        std::set<std::string> dpkgsOwn;
        bool needsPackages = false;
    } cases[] = {
        {"Others/private/var/root/x", {"/private/var/root/x"}, {"/private/var/root/keep"}, {}},
        // The folders it emptied go with the files.
        {"Others/private/var/root/dir", {"/private/var/root/dir"}, {"/private/var/root/keep"}, {}},
        {"Logs/logs/old.log", {"/private/var/logs/old.log"}, {}, {}},
        {"Photos/100APPLE/IMG_0001.JPG",
         {"/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG"},
         {"/private/var/mobile/Media/DCIM/100APPLE/IMG_0003.JPG"},
         {}},
        // The uninstall takes the app's data: its node leaves too.
        {"Applications/Foo", {kLegacyApp}, {}, {}},
        {"Application Data/Foo", {kLegacyApp + "/Documents/notes"}, {kLegacyApp + "/Foo.app/Foo"}, {}},
        // The attachment's folder goes with its other files and its preview.
        {"Message Attachments/IMG_0002.JPG",
         {kAttachments + "/GUID-1"},
         {kAttachments + "/GUID-2/other.JPG"},
         {}},
        {"Cydia Packages/lone", {"/usr/share/lone/data"}, {}, {kDpkgDatabase}, true},
        {"Cydia Packages/configured",
         {"/usr/share/configured/data"},
         {"/private/etc/configured.conf"},
         {kDpkgDatabase, "/private/etc/configured.conf"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.categoryPath);
        if (c.needsPackages && !packages) continue;
        TempTree tree;
        buildDevice(tree, packages);
        ProgramResult deleted =
            runDiskpie({"--root", tree.root(), "--delete", c.categoryPath, "--yes", "--json"});
        ASSERT_EQ(deleted.status, 0) << deleted.err << deleted.out;
        ASSERT_TRUE(deleted.out.starts_with("deleted " + c.categoryPath + " (")) << deleted.out;
        std::string after = deleted.out.substr(deleted.out.find('\n') + 1);
        for (const auto& path : c.gone)
            EXPECT_FALSE(std::filesystem::exists(tree.host(path))) << path;
        for (const auto& path : c.kept)
            EXPECT_TRUE(std::filesystem::exists(tree.host(path))) << path;

        ProgramResult fresh = runDiskpie({"--root", tree.root(), "--json"});
        ASSERT_EQ(fresh.status, 0) << fresh.err;
        // The exceptions, for a package alone: the configuration files dpkg
        // keeps, which the fresh scan files (dpkg still knows the package, as
        // config-files) while the delete took the package's node whole; and
        // dpkg's own database, which the removal rewrites.
        EXPECT_EQ(canonicalTree(after, c.dpkgsOwn), canonicalTree(fresh.out, c.dpkgsOwn));
    }
}

// The command line refuses a delete that takes more than its node without
// --yes, with the question the window asks; nothing is removed.
TEST(DeleteLeavesAFreshTree, WhatGoesWithItIsAskedFirst) {
    TempTree tree;
    buildDevice(tree, false);
    ProgramResult r = runDiskpie({"--root", tree.root(), "--delete", "Message Attachments/IMG_0002.JPG"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Delete IMG_0002.JPG and 2 other files in its folder (53 B)? Run again with --yes.\n");
    EXPECT_TRUE(std::filesystem::exists(tree.host(kAttachments + "/GUID-1/Report.pdf")));
}

} // namespace
