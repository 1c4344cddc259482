// Photo removal: the asset looked up in the photo library's database by its
// path and deleted through the library stand-in, or the file removed
// directly when the library does not know it.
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

} // namespace
