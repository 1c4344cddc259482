// The photo library stand-in on its own: one answer, on another thread.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <thread>

#include "delete/DeleteSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/services/PLGatekeeperClient.h"

namespace {

using PhotoLibrary = DeviceTreeTest;

TEST_F(PhotoLibrary, AnswersOnceOnAnotherThread) {
    struct Case {
        std::string url;
        std::string error;
    } cases[] = {
        {"assets-library://asset/?id=NO-SUCH", "No asset with the id NO-SUCH"},
        {"file:///private/var/root/x", "Not an asset URL: file:///private/var/root/x"},
        {"assets-library://asset/?id=", "Not an asset URL: assets-library://asset/?id="},
    };
    tree.dir("/private/var/mobile/Media/PhotoData");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tree.host("/private/var/mobile/Media/PhotoData/Photos.sqlite").c_str(), &db),
              SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE ZGENERICASSET (Z_PK INTEGER PRIMARY KEY, ZUUID, ZDIRECTORY, ZFILENAME)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    for (const auto& c : cases) {
        dispatch::Semaphore answered;
        std::atomic<int> calls{0};
        std::thread::id caller = std::this_thread::get_id(), answerer;
        std::optional<std::string> error;
        bool success = true;
        PLGatekeeperClient::sharedInstance()->deleteAssetWithURL(
            c.url, [&](bool ok, const std::optional<std::string>& e) {
                answerer = std::this_thread::get_id();
                success = ok;
                error = e;
                ++calls;
                answered.signal();
            });
        ASSERT_TRUE(answered.waitFor(30)) << c.url;
        EXPECT_FALSE(answered.waitFor(0.2)) << c.url; // no second answer
        EXPECT_EQ(calls.load(), 1);
        EXPECT_NE(answerer, caller);
        EXPECT_FALSE(success);
        EXPECT_EQ(error.value_or("(none)"), c.error);
    }
}

// The library's rows say where its files are; a crafted row cannot point the
// removal out of the media folder, through a link or up with "..". Nothing is
// removed, the row stays and the answer says why.
TEST_F(PhotoLibrary, RowsCannotLeadOutOfTheMediaFolder) {
    tree.file("/private/var/root/secret", 3);
    tree.dir("/private/var/mobile/Media/DCIM");
    tree.symlink("/private/var/root", "/private/var/mobile/Media/DCIM/link");
    tree.dir("/private/var/mobile/Media/PhotoData");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tree.host("/private/var/mobile/Media/PhotoData/Photos.sqlite").c_str(), &db),
              SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE ZGENERICASSET (Z_PK INTEGER PRIMARY KEY, ZUUID, ZDIRECTORY, ZFILENAME);"
                     "INSERT INTO ZGENERICASSET (ZUUID, ZDIRECTORY, ZFILENAME) VALUES"
                     " ('UP', '../../root', 'secret'),"
                     " ('UP-IN-NAME', 'DCIM', '../../../root/secret'),"
                     " ('ABSOLUTE', '/private/var/root', 'secret'),"
                     " ('LINK', 'DCIM/link', 'secret');",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    for (const char* id : {"UP", "UP-IN-NAME", "ABSOLUTE", "LINK"}) {
        dispatch::Semaphore answered;
        std::optional<std::string> error;
        bool success = true;
        PLGatekeeperClient::sharedInstance()->deleteAssetWithURL(
            std::string("assets-library://asset/?id=") + id,
            [&](bool ok, const std::optional<std::string>& e) {
                success = ok;
                error = e;
                answered.signal();
            });
        ASSERT_TRUE(answered.waitFor(30)) << id;
        EXPECT_FALSE(success) << id;
        EXPECT_TRUE(error && error->starts_with("Could not remove"))
            << id << ": " << error.value_or("(none)");
        EXPECT_TRUE(exists("/private/var/root/secret")) << id;
        int rows = -1;
        sqlite3_exec(
            db, (std::string("SELECT count(*) FROM ZGENERICASSET WHERE ZUUID = '") + id + "'").c_str(),
            [](void* ctx, int, char** values, char**) {
                *static_cast<int*>(ctx) = std::atoi(values[0]);
                return 0;
            },
            &rows, nullptr);
        EXPECT_EQ(rows, 1) << id;
    }
    sqlite3_close(db);
}

// The asset table must be a table of the library's own: a view or a virtual
// table of that name (whose rows the tree makes up) removes nothing.
TEST_F(PhotoLibrary, AssetTableThatIsNoTableRemovesNothing) {
    tree.file("/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", 3);
    tree.dir("/private/var/mobile/Media/PhotoData");
    const std::string database = tree.host("/private/var/mobile/Media/PhotoData/Photos.sqlite");
    for (const char* schema :
         {"CREATE VIEW ZGENERICASSET AS SELECT 1 AS Z_PK, 'U' AS ZUUID, 'DCIM/100APPLE' AS ZDIRECTORY, "
          "'IMG_0001.JPG' AS ZFILENAME",
          "CREATE VIRTUAL TABLE ZASSET USING fts5(Z_PK, ZUUID, ZDIRECTORY, ZFILENAME);"
          "INSERT INTO ZASSET VALUES (1, 'U', 'DCIM/100APPLE', 'IMG_0001.JPG')"}) {
        std::filesystem::remove(database);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        dispatch::Semaphore answered;
        std::optional<std::string> error;
        bool success = true;
        PLGatekeeperClient::sharedInstance()->deleteAssetWithURL(
            "assets-library://asset/?id=U", [&](bool ok, const std::optional<std::string>& e) {
                success = ok;
                error = e;
                answered.signal();
            });
        ASSERT_TRUE(answered.waitFor(30)) << schema;
        EXPECT_FALSE(success) << schema;
        EXPECT_TRUE(error && error->ends_with(" is not a table"))
            << schema << ": " << error.value_or("(none)");
        EXPECT_TRUE(exists("/private/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG")) << schema;
    }
}

} // namespace
