#include <gtest/gtest.h>

#include "classify/MediaClassifiers.h"
#include "support/DeviceFixture.h"
#include "support/LogCapture.h"

namespace {

constexpr const char* kCatalog = "/private/var/mobile/Media/iTunes_Control/iTunes/Ringtones.plist";
constexpr const char* kLibrary = "/private/var/mobile/Media/iTunes_Control/iTunes/MediaLibrary.sqlitedb";
constexpr const char* kRingtones = "/private/var/mobile/Media/iTunes_Control/Ringtones/";

using MediaTest = DeviceTest;

TEST_F(MediaTest, RingtonesNamedFromTheCatalogueInEitherForm) {
    for (Form form : {Form::Xml, Form::Binary}) {
        writePlist(kCatalog,
                   dict({{"Ringtones", dict({{"ABCD.m4r", dict({{"Name", str("Bells")}, {"GUID", str("1")}})},
                                             {"EFGH.m4r", dict({{"Name", str("Bells")}})},
                                             {"sub/X.m4r", dict({{"Name", str("Sub")}})},
                                             {"NONAME.m4r", dict({{"Total Time", plist_new_uint(3)}})}})}}),
                   form);
        loadRingtoneCatalog(indexes);
        ASSERT_TRUE(indexes.ringtoneCatalog);
        struct Case {
            std::string path;
            std::optional<std::string> category;
        } cases[] = {
            {std::string(kRingtones) + "ABCD.m4r", "iTunes/Ringtones/Bells"},
            {std::string(kRingtones) + "EFGH.m4r", "iTunes/Ringtones/Bells"},
            {std::string(kRingtones) + "sub/X.m4r", "iTunes/Ringtones/Sub"},
            {std::string(kRingtones) + "OTHER.m4r", std::nullopt},
            {std::string(kRingtones) + "NONAME.m4r", std::nullopt},
            {"/private/var/mobile/Media/iTunes_Control/Ringtones", std::nullopt},
            {"/var/mobile/Media/iTunes_Control/Ringtones/ABCD.m4r", std::nullopt},
        };
        for (const auto& c : cases)
            EXPECT_EQ(classifyRingtoneFile(indexes, c.path), c.category) << c.path;
        indexes.release();
    }
}

TEST_F(MediaTest, MissingOrBrokenCatalogueTakesNothing) {
    std::string file = std::string(kRingtones) + "ABCD.m4r";
    loadRingtoneCatalog(indexes);
    EXPECT_FALSE(indexes.ringtoneCatalog);
    EXPECT_EQ(classifyRingtoneFile(indexes, file), std::nullopt);
    tree.write(kCatalog, "<?xml version=\"1.0\"?><plist><dict><key>Ringtones</key>");
    loadRingtoneCatalog(indexes);
    EXPECT_FALSE(indexes.ringtoneCatalog);
    writePlist(kCatalog, dict({{"Other", dict({})}}));
    loadRingtoneCatalog(indexes);
    EXPECT_EQ(classifyRingtoneFile(indexes, file), std::nullopt);
}

// A level of the catalogue that is not a dictionary makes the classifier fail
// for ringtone files, and only for them.
TEST_F(MediaTest, CatalogueLevelsThatAreNotDictionariesFail) {
    std::string file = std::string(kRingtones) + "ABCD.m4r";
    plist_t topArray = plist_new_array();
    plist_array_append_item(topArray, str("x"));
    plist_t cases[] = {topArray, dict({{"Ringtones", str("x")}}),
                       dict({{"Ringtones", dict({{"ABCD.m4r", str("x")}})}})};
    for (plist_t c : cases) {
        writePlist(kCatalog, c);
        loadRingtoneCatalog(indexes);
        ASSERT_TRUE(indexes.ringtoneCatalog);
        EXPECT_THROW(classifyRingtoneFile(indexes, file), std::exception);
        EXPECT_EQ(classifyRingtoneFile(indexes, "/private/var/mobile/Media/DCIM/a.jpg"), std::nullopt);
    }
}

class MediaLibraryTest : public DeviceTest {
protected:
    void library(const std::string& rows, const std::string& at = kLibrary) {
        writeDatabase(at, "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, base_location_id INTEGER);"
                          "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, location TEXT);"
                          "CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT);" +
                              rows);
    }
};

TEST_F(MediaLibraryTest, ItemsFiledByKindAndTitle) {
    library("INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00'), (2, "
            "'iTunes_Control/Podcasts/F01'),"
            " (3, 'iTunes_Control'), (4, 'iTunes_Control/Music/F02');"
            "INSERT INTO item VALUES (1, 1), (2, 1), (3, 2), (4, 1), (5, 3), (6, 4), (7, 4), (8, 9);"
            "INSERT INTO item_extra VALUES (1, 'Song', 'ABCD.mp3'), (2, 'AC/DC', 'EFGH.mp3'),"
            " (3, 'Episode', 'P.mp3'), (4, NULL, 'NOTITLE.mp3'), (5, 'Flat', 'FLAT.mp3'),"
            " (6, 'First', 'SAME.mp3'), (7, 'Second', 'SAME.mp3'), (8, 'Orphan', 'O.mp3');");
    LogCapture log;
    loadMediaIndex(indexes);
    const std::string m = "/private/var/mobile/Media/";
    struct Case {
        std::string path;
        std::optional<std::string> category;
    } cases[] = {
        {m + "iTunes_Control/Music/F00/ABCD.mp3", "iTunes/Music/Song"},
        {m + "iTunes_Control/Music/F00/EFGH.mp3", "iTunes/Music/AC/DC"},
        {m + "iTunes_Control/Podcasts/F01/P.mp3", "iTunes/Podcasts/Episode"},
        {m + "iTunes_Control/Music/F02/SAME.mp3", "iTunes/Music/Second"}, // a later row replaces
        {m + "iTunes_Control/Music/F00/NOTITLE.mp3", std::nullopt},
        {m + "iTunes_Control/FLAT.mp3", std::nullopt},
        {m + "iTunes_Control/iTunes/MediaLibrary.sqlitedb", std::nullopt},
        {m + "Other/iTunes_Control/Music/F00/ABCD.mp3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyMediaFile(indexes, c.path), c.category) << c.path;
    EXPECT_EQ(indexes.mediaIndex.size(), 4u);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Unreasonable DB entry (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("): path||'/'||location = 'iTunes_Control/Music/F00/NOTITLE.mp3', title = "
                                   "'(null)', path = 'iTunes_Control/Music/F00'"))
        << lines[0];
    EXPECT_TRUE(
        lines[1].ends_with("): path||'/'||location = 'iTunes_Control/FLAT.mp3', title = 'Flat', path = "
                           "'iTunes_Control'"))
        << lines[1];
}

// The database is only read: a missing one is not created, and one whose
// tables lack the query's columns leaves the index empty without a message.
TEST_F(MediaLibraryTest, MissingOrUnfitDatabaseLeavesTheIndexEmpty) {
    LogCapture log;
    tree.dir("/private/var/mobile/Media/iTunes_Control/iTunes");
    loadMediaIndex(indexes);
    EXPECT_TRUE(indexes.mediaIndex.empty());
    EXPECT_FALSE(std::filesystem::exists(tree.host(kLibrary)));
    writeDatabase(kLibrary, "CREATE TABLE item (item_pid INTEGER, base_location_id INTEGER);"
                            "CREATE TABLE item_extra (item_pid INTEGER, location TEXT);"
                            "CREATE TABLE base_location (base_location_id INTEGER, path TEXT);"
                            "INSERT INTO item VALUES (1, 1); INSERT INTO item_extra VALUES (1, 'A.mp3');"
                            "INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00');");
    loadMediaIndex(indexes);
    EXPECT_TRUE(indexes.mediaIndex.empty());
    tree.write(kLibrary, "not a database");
    loadMediaIndex(indexes);
    EXPECT_TRUE(indexes.mediaIndex.empty());
    // A missing database is no failure; the two unfit ones leave one line each.
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Database " + std::string(kLibrary) + " not read: no such column: title");
    EXPECT_EQ(lines[1], "Database " + std::string(kLibrary) + " not read: file is not a database");
}

TEST_F(MediaLibraryTest, DatabaseReachedThroughLinksInsideTheRoot) {
    // The media folder is a link (absolute, as on a copied device).
    tree.dir("/private/var/mobile/Real");
    tree.symlink("/private/var/mobile/Real", "/private/var/mobile/Media");
    library("INSERT INTO base_location VALUES (1, 'iTunes_Control/Music/F00');"
            "INSERT INTO item VALUES (1, 1); INSERT INTO item_extra VALUES (1, 'Song', 'A.mp3');",
            "/private/var/mobile/Real/iTunes_Control/iTunes/MediaLibrary.sqlitedb");
    loadMediaIndex(indexes);
    EXPECT_EQ(classifyMediaFile(indexes, "/private/var/mobile/Media/iTunes_Control/Music/F00/A.mp3"),
              "iTunes/Music/Song");
}

} // namespace
