// Photo removal: the asset looked up in the photo library's database by its
// path and deleted through the library stand-in, or the file removed
// directly when the library does not know it.
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "delete/AssetDelete.h"
#include "delete/DeleteSupport.h"
#include "model/ZVDNode.h"
#include "platform/services/Services.h"
#include "platform/services/SystemVersion.h"
#include "support/LogCapture.h"
#include "support/ParamName.h"
#include "support/PhotoLibraries.h"

namespace {

const std::string kDatabase = "/private/var/mobile/Media/PhotoData/Photos.sqlite";
const std::string kCamera = "/private/var/mobile/Media/DCIM/100APPLE/";

class AssetDelete : public DeviceTreeTest {
protected:
    void SetUp() override {
        DeviceTreeTest::SetUp();
        services::setSystemVersion("10.0");
        services::registerServiceClasses();
    }
    void TearDown() override {
        services::setSystemVersion("10.0");
        DeviceTreeTest::TearDown();
    }
    // The library's table; uuid is SQL (a text literal, a blob, NULL).
    void sql(const std::string& statement) {
        tree.dir("/private/var/mobile/Media/PhotoData");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(tree.host(kDatabase).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               ("CREATE TABLE IF NOT EXISTS ZGENERICASSET (Z_PK INTEGER PRIMARY KEY, ZUUID, "
                                "ZDIRECTORY TEXT, ZFILENAME TEXT);" +
                                statement)
                                   .c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    void asset(const std::string& uuidSql, const std::string& file) {
        std::string quoted;
        for (char c : file)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        sql("INSERT INTO ZGENERICASSET (ZUUID, ZDIRECTORY, ZFILENAME) VALUES (" + uuidSql +
            ", 'DCIM/100APPLE', '" + quoted + "');");
    }
    // The UUIDs of the rows left.
    std::vector<std::string> rowsLeft() {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        sqlite3_open(tree.host(kDatabase).c_str(), &db);
        sqlite3_exec(
            db,
            "SELECT coalesce(CASE typeof(ZUUID) WHEN 'blob' THEN HEX(ZUUID) ELSE ZUUID END, 'NULL') FROM "
            "ZGENERICASSET ORDER BY Z_PK",
            [](void* ctx, int, char** values, char**) {
                static_cast<std::vector<std::string>*>(ctx)->emplace_back(values[0]);
                return 0;
            },
            &out, nullptr);
        sqlite3_close(db);
        return out;
    }
    ZVDNode* photo(const std::string& name) { return fileNode("Photos/100APPLE/" + name, kCamera + name); }
};

TEST_F(AssetDelete, ThroughTheLibraryWithAQuoteInTheName) {
    ZVDNode* quoted = photo("IMG_0'1.JPG");
    ZVDNode* tricky = photo("x' OR ''='");
    photo("IMG_0002.JPG");
    asset("'UUID-QUOTE'", "IMG_0'1.JPG");
    asset("'UUID-OTHER'", "IMG_0002.JPG");
    LogCapture log;
    EXPECT_TRUE(assetDelete(*quoted));
    EXPECT_FALSE(exists(kCamera + "IMG_0'1.JPG"));
    EXPECT_EQ(rowsLeft(), std::vector<std::string>{"UUID-OTHER"});
    EXPECT_TRUE(log.contains("(null)")); // the library's answer: no error
    // A name written as SQL matches no row (pasted into the query unquoted it
    // would match them all): it is removed directly, the other assets stay.
    EXPECT_TRUE(assetDelete(*tricky));
    EXPECT_EQ(rowsLeft(), std::vector<std::string>{"UUID-OTHER"});
    EXPECT_TRUE(exists(kCamera + "IMG_0002.JPG"));
}

TEST_F(AssetDelete, LastOfSeveralRowsWins) {
    ZVDNode* node = photo("IMG_0003.JPG");
    asset("'UUID-FIRST'", "IMG_0003.JPG");
    asset("'UUID-LAST'", "IMG_0003.JPG");
    EXPECT_TRUE(assetDelete(*node));
    EXPECT_EQ(rowsLeft(), std::vector<std::string>{"UUID-FIRST"});
    EXPECT_FALSE(exists(kCamera + "IMG_0003.JPG"));
}

TEST_F(AssetDelete, BeforeVersion8TheHexUuidIsDashed) {
    services::setSystemVersion("7.1.2");
    ZVDNode* node = photo("IMG_0004.JPG");
    asset("X'00112233445566778899AABBCCDDEEFF'", "IMG_0004.JPG");
    asset("X'FFEEDDCCBBAA99887766554433221100'", "IMG_0005.JPG");
    EXPECT_TRUE(assetDelete(*node));
    EXPECT_EQ(rowsLeft(), std::vector<std::string>{"FFEEDDCCBBAA99887766554433221100"});
    EXPECT_FALSE(exists(kCamera + "IMG_0004.JPG"));
}

TEST_F(AssetDelete, WithoutARowTheFileIsRemovedDirectly) {
    photo("IMG_0006.JPG");
    ZVDNode* unknown = photo("IMG_0007.JPG");
    EXPECT_TRUE(assetDelete(*unknown)); // no database at all
    EXPECT_FALSE(exists(kCamera + "IMG_0007.JPG"));
    asset("'UUID-6'", "IMG_0006.JPG");
    ZVDNode* again = photo("IMG_0008.JPG");
    EXPECT_TRUE(assetDelete(*again)); // a database without its row
    EXPECT_FALSE(exists(kCamera + "IMG_0008.JPG"));
    EXPECT_EQ(rowsLeft(), std::vector<std::string>{"UUID-6"});
    EXPECT_TRUE(exists(kCamera + "IMG_0006.JPG"));
}

TEST_F(AssetDelete, NothingRemovedWhenTheAssetCannotBeNamed) {
    ZVDNode* nullId = photo("IMG_0009.JPG");
    ZVDNode* emptyId = photo("IMG_0010.JPG");
    ZVDNode* missing = photo("IMG_0011.JPG");
    asset("NULL", "IMG_0009.JPG");
    asset("''", "IMG_0010.JPG");
    asset("'UUID-11'", "IMG_0011.JPG");
    fileNode("Photos/100APPLE/Sub/IMG_0012.JPG", kCamera + "Sub/IMG_0012.JPG");
    LogCapture log;
    EXPECT_FALSE(assetDelete(*nullId));
    EXPECT_FALSE(assetDelete(*emptyId));
    EXPECT_FALSE(assetDelete(*nodeAt("Photos/100APPLE/Sub"))); // a folder at a photo's place
    EXPECT_TRUE(exists(kCamera + "IMG_0009.JPG"));
    EXPECT_TRUE(exists(kCamera + "IMG_0010.JPG"));
    EXPECT_TRUE(exists(kCamera + "Sub/IMG_0012.JPG"));
    EXPECT_EQ(log.lines().size(), 3u);
    // The library's file is gone already: its row stays, and it says why.
    std::remove(tree.host(kCamera + "IMG_0011.JPG").c_str());
    EXPECT_FALSE(assetDelete(*missing));
    EXPECT_EQ(rowsLeft(), (std::vector<std::string>{"NULL", "", "UUID-11"}));
}

// The library of each system version: the asset's row, every row that names
// it (attributes, resources, albums) and its thumbnails go with its file; the
// other asset keeps all of its own.
class AssetDeleteByVersion : public DeviceTreeTest,
                             public ::testing::WithParamInterface<PhotoLibraryVersion> {
protected:
    void SetUp() override {
        DeviceTreeTest::SetUp();
        services::setSystemVersion(GetParam().systemVersion);
        services::registerServiceClasses();
        writePhotoLibrary(tree, GetParam(),
                          {{7, "00112233445566778899AABBCCDDEEFF", "DCIM/100APPLE", "IMG_0001.JPG"},
                           {8, "FFEEDDCCBBAA99887766554433221100", "DCIM/100APPLE", "IMG_0002.JPG"}});
    }
    void TearDown() override {
        services::setSystemVersion("10.0");
        DeviceTreeTest::TearDown();
    }
    ZVDNode* photo(const std::string& name) {
        addNode(*root, "Photos/100APPLE/" + name, kCamera + name);
        return nodeAt("Photos/100APPLE/" + name);
    }
};

TEST_P(AssetDeleteByVersion, TheAssetGoesWithEverythingThatNamesIt) {
    const auto& v = GetParam();
    EXPECT_TRUE(assetDelete(*photo("IMG_0001.JPG")));
    EXPECT_EQ(rowsNamingAsset(tree, v, 7), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_FALSE(exists(kCamera + "IMG_0001.JPG"));
    EXPECT_FALSE(exists(std::string(kPhotoThumbnails) + "DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_EQ(rowsNamingAsset(tree, v, 8), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_TRUE(exists(kCamera + "IMG_0002.JPG"));
    EXPECT_TRUE(exists(std::string(kPhotoThumbnails) + "DCIM/100APPLE/IMG_0002.JPG/5005.JPG"));
}

// The tree's schema runs nothing on the write either: a trigger that would
// keep the row (or write elsewhere) does not fire, and the row is seen gone
// before the file goes.
TEST_P(AssetDeleteByVersion, TheTreesTriggersNeverRun) {
    const auto& v = GetParam();
    std::string t = v.assetTable;
    execSql(tree.host(kPhotosDatabase), "CREATE TABLE ran (x); CREATE TRIGGER keep BEFORE DELETE ON " + t +
                                            " BEGIN INSERT INTO ran VALUES (1); SELECT RAISE(IGNORE); END;"
                                            "CREATE TRIGGER spill AFTER DELETE ON ZADDITIONALASSETATTRIBUTES "
                                            "BEGIN INSERT INTO ran VALUES (2); "
                                            "END;");
    EXPECT_TRUE(assetDelete(*photo("IMG_0001.JPG")));
    EXPECT_EQ(rowsNamingAsset(tree, v, 7), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_FALSE(exists(kCamera + "IMG_0001.JPG"));
    std::vector<int> ran;
    sqlite3* db = nullptr;
    sqlite3_open(tree.host(kPhotosDatabase).c_str(), &db);
    sqlite3_exec(
        db, "SELECT count(*) FROM ran",
        [](void* ctx, int, char** values, char**) {
            static_cast<std::vector<int>*>(ctx)->push_back(std::atoi(values[0]));
            return 0;
        },
        &ran, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(ran, std::vector<int>{0});
}

// The commit comes before the file's removal: a commit that fails (another
// reader holds the database) leaves the row, its file and its thumbnails.
TEST_P(AssetDeleteByVersion, AFailedCommitLeavesTheFile) {
    const auto& v = GetParam();
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(tree.host(kPhotosDatabase).c_str(), &reader), SQLITE_OK);
    sqlite3_stmt* held = nullptr;
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(reader, ("SELECT * FROM " + std::string(v.assetTable)).c_str(), -1, &held,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(held), SQLITE_ROW); // a shared lock until the end of the read
    LogCapture log;
    EXPECT_FALSE(assetDelete(*photo("IMG_0001.JPG")));
    sqlite3_finalize(held);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_TRUE(log.contains("Photo library: database is locked"));
    EXPECT_EQ(rowsNamingAsset(tree, v, 7), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_TRUE(exists(kCamera + "IMG_0001.JPG"));
    EXPECT_TRUE(exists(std::string(kPhotoThumbnails) + "DCIM/100APPLE/IMG_0001.JPG/5005.JPG"));
}

INSTANTIATE_TEST_SUITE_P(Library, AssetDeleteByVersion, ::testing::ValuesIn(photoLibraryVersions()),
                         [](const auto& p) { return paramName(p.param.name); });

// A library that is there but cannot be read never leads to the file being
// removed behind its back: the delete fails with the library's error.
TEST_F(AssetDelete, AnUnreadableLibraryRemovesNothing) {
    struct Case {
        const char* what;
        std::string content; // of Photos.sqlite; empty: a folder in its place
        std::string reason;
    } cases[] = {
        {"damaged", "SQLite format 3" + std::string(200, '\x07'), "file is not a database"},
        {"not a database", std::string(4096, 'x'), "file is not a database"},
        {"no asset table", "", "it has no table ZGENERICASSET"},
        {"a folder", "", "not a regular file"},
    };
    ZVDNode* node = photo("IMG_0020.JPG");
    for (const auto& c : cases) {
        std::filesystem::remove_all(tree.host(kDatabase));
        if (std::string(c.what) == "no asset table")
            execSql(tree.host(kDatabase), "CREATE TABLE ZOTHER (x)");
        else if (std::string(c.what) == "a folder")
            tree.dir(kDatabase);
        else
            tree.write(kDatabase, c.content);
        LogCapture log;
        EXPECT_FALSE(assetDelete(*node)) << c.what;
        EXPECT_TRUE(exists(kCamera + "IMG_0020.JPG")) << c.what;
        ASSERT_FALSE(log.lines().empty()) << c.what;
        EXPECT_NE(log.lines().back().find(c.reason), std::string::npos)
            << c.what << ": " << log.lines().back();
        EXPECT_TRUE(log.lines().back().ends_with("; DCIM/100APPLE/IMG_0020.JPG not deleted"))
            << log.lines().back();
    }
}

} // namespace
