// diskpie --delete end to end: the program scans a device tree, deletes the
// nodes named by their category paths and reports what it did.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <sqlite3.h>

#include "delete/DeleteSupport.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>\n";
}

class DeleteCommand : public ::testing::Test {
protected:
    void SetUp() override {
        tree.deviceLayout();
        chmod(tree.root().c_str(), 0755);
        tree.file("/private/var/root/x", 10);
        tree.file("/private/var/root/keep", 3);
        tree.file("/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", 2048);
        const std::string app = "/private/var/mobile/Applications/1111-AAAA";
        tree.write(app + "/Foo.app/Info.plist",
                   plist("<key>CFBundleDisplayName</key><string>Foo</string>"
                         "<key>CFBundleIdentifier</key><string>org.example.foo</string>"));
        tree.file(app + "/Foo.app/Foo", 100);
        tree.file(app + "/Documents/notes", 5);
        // A message attachment, known to the messages database.
        tree.file("/private/var/mobile/Library/SMS/Attachments/0a/GUID-1/IMG_0002.JPG", 30);
        tree.file("/private/var/mobile/Library/SMS/Attachments/0a/GUID-1/IMG_0002-preview.JPG", 3);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(tree.host("/private/var/mobile/Library/SMS/sms.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE attachment (filename TEXT, transfer_name TEXT);"
                               "INSERT INTO attachment VALUES "
                               "('~/Library/SMS/Attachments/0a/GUID-1/IMG_0002.JPG', 'IMG_0002.JPG');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    bool exists(const std::string& devicePath) const {
        return std::filesystem::exists(tree.host(devicePath));
    }
    ProgramResult run(std::vector<std::string> args, const RunOptions& options = {}) {
        args.insert(args.begin(), {"--root", tree.root()});
        return runDiskpie(args, options);
    }

    TempTree tree;
};

TEST_F(DeleteCommand, DeletesEachKindAndTheOutputFollows) {
    std::vector<std::string> args{
        "--delete", "Others/private/var/root/x", "--delete", "Photos/100APPLE/IMG_0001.JPG",
        "--delete", "Applications/Foo",          "--delete", "Message Attachments/IMG_0002.JPG"};
    std::string expected = "deleted Others/private/var/root/x (10 B)\n"
                           "deleted Photos/100APPLE/IMG_0001.JPG (2 kB)\n"
                           "deleted Applications/Foo (";
    const bool packages = geteuid() == 0; // installing into the tree's database needs root
    if (packages) {
        installPackages(tree, {"lone"});
        args.insert(args.begin(), {"--delete", "Cydia Packages/lone"});
        expected = "deleted Cydia Packages/lone (4 B)\n" + expected;
    }
    args.insert(args.end(), {"--yes", "--report", "--depth", "9"});
    ProgramResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(expected)) << r.out;
    EXPECT_NE(r.out.find("\ndeleted Message Attachments/IMG_0002.JPG (33 B)\n"), std::string::npos) << r.out;
    EXPECT_FALSE(exists("/private/var/root/x"));
    EXPECT_TRUE(exists("/private/var/root/keep"));
    EXPECT_FALSE(exists("/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_FALSE(exists("/private/var/mobile/Applications/1111-AAAA"));
    EXPECT_FALSE(exists("/private/var/mobile/Library/SMS/Attachments/0a/GUID-1"));
    EXPECT_TRUE(exists("/private/var/mobile/Library/SMS/Attachments/0a"));
    if (packages) {
        EXPECT_FALSE(exists("/usr/share/lone/data"));
    }
    // The report is of the tree after the deletes: the nodes are gone, with
    // what went with them (the app's data, the attachment's preview).
    size_t report = r.out.find("Disk\n");
    ASSERT_NE(report, std::string::npos) << r.out;
    std::string after = r.out.substr(report);
    for (const char* gone :
         {"IMG_0001.JPG", "  x  ", "IMG_0002", "  lone  ", "Application Data", "Message Attachments"})
        EXPECT_EQ(after.find(gone), std::string::npos) << gone << " in\n" << after;
    EXPECT_NE(after.find("keep"), std::string::npos) << after;
}

// Run as nobody: a file in a root-owned folder cannot be removed, one in
// nobody's folder can. The failure is reported, the next delete still runs.
TEST_F(DeleteCommand, FailureIsReportedAndTheRestStillRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    tree.file("/private/var/mobile/Documents/mine", 7);
    giveToNobody(tree.host("/private/var/mobile/Documents"));
    RunOptions asNobody;
    asNobody.asNobody = true;
    ProgramResult r =
        run({"--delete", "Others/private/var/root/x", "--delete", "Others/private/var/mobile/Documents/mine"},
            asNobody);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "delete failed: Others/private/var/root/x: Deletion failed for some or all of the files.\n"
              "deleted Others/private/var/mobile/Documents/mine (7 B)\n");
    EXPECT_TRUE(exists("/private/var/root/x"));
    EXPECT_FALSE(exists("/private/var/mobile/Documents/mine"));
}

TEST_F(DeleteCommand, RefusedBeforeAnythingIsDeleted) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--delete", "Others/private/var/root/x", "--delete", "Applications/Foo"},
         "Uninstall Foo? Its data, 5 B, is removed too. Run again with --yes.\n"},
        {{"--delete", "Message Attachments/IMG_0002.JPG"},
         "Delete IMG_0002.JPG and 1 other file in its folder (33 B)? Run again with --yes.\n"},
        {{"--delete", "Others/private/var/root/x", "--delete", "Others/nothing/here"},
         "diskpie: --delete Others/nothing/here: no such node in the tree\n"},
        {{"--delete", "Others/private/var/root/x", "--delete", "Others"},
         "diskpie: --delete Others: this node cannot be deleted\n"},
        {{"--delete", "Applications/Foo/Foo.app", "--yes"},
         "diskpie: --delete Applications/Foo/Foo.app: this node cannot be deleted\n"},
    };
    for (const auto& c : cases) {
        ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(exists("/private/var/root/x"));
    EXPECT_TRUE(exists("/private/var/mobile/Applications/1111-AAAA/Foo.app/Foo"));
    EXPECT_EQ(run({"--delete"}).status, 2);
}

// Each result is one line whatever the names hold: a name with a line break
// or a terminal control cannot forge a result line of its own.
TEST_F(DeleteCommand, NamesCannotForgeResultLines) {
    const std::string name = "x (1 B)\ndeleted Others/private/var/root/keep\x1b[2J";
    tree.file("/private/var/root/" + name, 1);
    ProgramResult r = run({"--delete", "Others/private/var/root/" + name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "deleted Others/private/var/root/x (1 B)\\x0adeleted Others/private/var/root/keep\\x1b[2J (1 B)\n");
    EXPECT_FALSE(exists("/private/var/root/" + name));
    EXPECT_TRUE(exists("/private/var/root/keep"));
    r = run({"--delete", "Others/no\nsuch"});
    EXPECT_EQ(r.err, "diskpie: --delete Others/no\\x0asuch: no such node in the tree\n");
}

// A set-user-ID root copy started by nobody, under a device tree the user
// cannot write: no root rights are taken there, so the delete fails.
TEST_F(DeleteCommand, NoRootRightsUnderADeviceTree) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to install a set-user-ID root copy";
    std::string program = tree.root() + "/diskpie-suid";
    std::filesystem::copy_file(DISKPIE_BINARY, program);
    ASSERT_EQ(chown(program.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(program.c_str(), 04755), 0);
    RunOptions asNobody;
    asNobody.asNobody = true;
    asNobody.env = {{"ASAN_OPTIONS", "detect_leaks=0"}}; // LeakSanitizer cannot inspect a set-user-ID process
    ProgramResult r =
        runProgram({program, "--root", tree.root(), "--delete", "Others/private/var/root/x"}, asNobody);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "delete failed: Others/private/var/root/x: Deletion failed for some or all of the files.\n");
    EXPECT_TRUE(exists("/private/var/root/x"));
}

// The deleters in a set-user-ID root program started by nobody, on files this
// test made in a root-owned folder nobody cannot write: under "/" the root
// helper removes them; under a device tree they run with nobody's rights,
// and fail.
TEST(DeleteAsSetUserIdRoot, RootRightsOnlyUnderSlash) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to install a set-user-ID root copy";
    TempTree tree;
    chmod(tree.root().c_str(), 0755);
    std::string helper = tree.root() + "/helper";
    std::filesystem::copy_file(DELETE_ROOT_HELPER, helper);
    ASSERT_EQ(chown(helper.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(helper.c_str(), 04755), 0);
    std::string file = tree.file("/private/var/root/x", 4);
    std::string attachment = tree.file("/private/var/mobile/Library/SMS/Attachments/0a/GUID/IMG.JPG", 4);
    RunOptions asNobody;
    asNobody.asNobody = true;
    asNobody.env = {{"ASAN_OPTIONS", "detect_leaks=0"}}; // LeakSanitizer cannot inspect a set-user-ID process

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string gone; // a host path
    } cases[] = {
        {{"regular", "Others/private/var/root/x", "/private/var/root/x", tree.root()}, 1, ""},
        {{"parent", "Message Attachments/IMG.JPG",
          "/private/var/mobile/Library/SMS/Attachments/0a/GUID/IMG.JPG", tree.root()},
         1,
         ""},
        {{"regular", "Others" + file, file}, 0, file},
        // Under "/" the tree's attachments folder is not the device's: even
        // the root helper removes no folder outside that.
        {{"parent", "Message Attachments/IMG.JPG", attachment}, 1, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{helper};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramResult r = runProgram(args, asNobody);
        EXPECT_EQ(r.status, c.status) << c.args[2] << ": " << r.err;
        if (!c.gone.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.gone)) << c.gone;
        }
        if (c.status != 0) {
            EXPECT_TRUE(std::filesystem::exists(c.args.size() > 3 ? tree.host(c.args[2]) : c.args[2]))
                << c.args[2];
        }
    }
    EXPECT_TRUE(std::filesystem::exists(tree.host("/private/var/mobile/Library/SMS/Attachments/0a")));
}

} // namespace
