// Photo libraries as devices of each system version have them: the tables
// and columns of Photos.sqlite that name an asset (Core Data's Z_ tables),
// with the asset table, the UUID's form and the album join table of that
// version, written into a device tree together with the assets' files and
// thumbnail folders.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/SqliteFile.h"
#include "support/TempTree.h"

struct PhotoLibraryVersion {
    const char* name;
    const char* systemVersion;
    const char* assetTable;  // ZGENERICASSET up to 13, ZASSET from 14 on
    bool blobUuid;           // a 16-byte blob up to 7, text from 8 on
    const char* albumJoin;   // Z_<album entity>ASSETS
    const char* albumColumn; // Z_<album entity>ALBUMS
    const char* assetColumn; // Z_<asset entity>ASSETS
};

// The library of a version by its name ("iOS7", "iOS8", "iOS11", "iOS16").
inline const std::vector<PhotoLibraryVersion>& photoLibraryVersions();
inline const PhotoLibraryVersion& photoLibraryVersion(std::string_view name);

inline const std::vector<PhotoLibraryVersion>& photoLibraryVersions() {
    static const std::vector<PhotoLibraryVersion> versions{
        {"iOS7", "7.1.2", "ZGENERICASSET", true, "Z_11ASSETS", "Z_11ALBUMS", "Z_4ASSETS"},
        {"iOS8", "8.4.1", "ZGENERICASSET", false, "Z_16ASSETS", "Z_16ALBUMS", "Z_8ASSETS"},
        {"iOS11", "11.4.1", "ZGENERICASSET", false, "Z_23ASSETS", "Z_23ALBUMS", "Z_9ASSETS"},
        {"iOS16", "16.1.1", "ZASSET", false, "Z_28ASSETS", "Z_28ALBUMS", "Z_3ASSETS"},
    };
    return versions;
}

inline const PhotoLibraryVersion& photoLibraryVersion(std::string_view name) {
    for (const auto& v : photoLibraryVersions())
        if (name == v.name) return v;
    throw std::invalid_argument("no photo library version " + std::string(name));
}

inline const char* const kPhotosDatabase = "/private/var/mobile/Media/PhotoData/Photos.sqlite";
inline const char* const kPhotoThumbnails = "/private/var/mobile/Media/PhotoData/Thumbnails/V2/";

struct PhotoAsset {
    int key;
    std::string uuid; // 32 hexadecimal digits; a blob or the dashed text by version
    std::string directory = "DCIM/100APPLE";
    std::string filename;
};

// The dashed 8-4-4-4-12 form of 32 hexadecimal digits.
inline std::string dashedUuid(const std::string& digits) {
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20);
}

// The library with its assets: each in an album, with its additional
// attributes, an internal resource, its file and a thumbnail folder.
inline void writePhotoLibrary(const TempTree& tree, const PhotoLibraryVersion& v,
                              const std::vector<PhotoAsset>& assets) {
    tree.dir("/private/var/mobile/Media/PhotoData");
    std::string t = v.assetTable;
    std::string sql =
        "CREATE TABLE " + t + " (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZUUID " +
        (v.blobUuid ? "BLOB" : "VARCHAR") +
        ", ZDIRECTORY VARCHAR, ZFILENAME VARCHAR, ZDATECREATED TIMESTAMP);"
        "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT "
        "INTEGER, ZASSET INTEGER, ZORIGINALFILENAME VARCHAR);"
        "CREATE INDEX ZADDITIONALASSETATTRIBUTES_ZASSET_INDEX ON ZADDITIONALASSETATTRIBUTES (ZASSET);"
        "CREATE TABLE ZINTERNALRESOURCE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZASSET INTEGER, ZDATALENGTH INTEGER);"
        "CREATE TABLE ZGENERICALBUM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZTITLE "
        "VARCHAR);"
        "CREATE TABLE " +
        std::string(v.albumJoin) + " (" + v.albumColumn + " INTEGER, " + v.assetColumn + " INTEGER, Z_FOK_" +
        std::string(v.assetColumn).substr(2) + " INTEGER, PRIMARY KEY (" + v.albumColumn + ", " +
        v.assetColumn +
        "));"
        "INSERT INTO ZGENERICALBUM VALUES (1, 2, 1, 'Holiday');";
    for (const auto& a : assets) {
        std::string k = std::to_string(a.key);
        std::string uuid = v.blobUuid ? "X'" + a.uuid + "'" : "'" + dashedUuid(a.uuid) + "'";
        sql += "INSERT INTO " + t + " VALUES (" + k + ", 9, 1, " + uuid + ", '" + a.directory + "', '" +
               a.filename + "', 600000000);";
        sql += "INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES (" + k + ", 1, 1, " + k + ", '" + a.filename +
               "');";
        sql += "INSERT INTO ZINTERNALRESOURCE VALUES (" + k + ", 1, 1, " + k + ", 10);";
        sql += "INSERT INTO " + std::string(v.albumJoin) + " VALUES (1, " + k + ", " + k + ");";
        tree.file("/private/var/mobile/Media/" + a.directory + "/" + a.filename, 10);
        tree.file(kPhotoThumbnails + a.directory + "/" + a.filename + "/5005.JPG", 4);
    }
    execSql(tree.host(kPhotosDatabase), sql);
}

// How many rows of each table name the asset with this key.
inline std::vector<int> rowsNamingAsset(const TempTree& tree, const PhotoLibraryVersion& v, int key) {
    std::string k = std::to_string(key);
    std::vector<std::string> queries{
        "SELECT count(*) FROM " + std::string(v.assetTable) + " WHERE Z_PK = " + k,
        "SELECT count(*) FROM ZADDITIONALASSETATTRIBUTES WHERE ZASSET = " + k,
        "SELECT count(*) FROM ZINTERNALRESOURCE WHERE ZASSET = " + k,
        "SELECT count(*) FROM " + std::string(v.albumJoin) + " WHERE " + v.assetColumn + " = " + k,
    };
    std::vector<int> out;
    sqlite3* db = nullptr;
    sqlite3_open(tree.host(kPhotosDatabase).c_str(), &db);
    for (const auto& q : queries) {
        int n = -1;
        sqlite3_exec(
            db, q.c_str(),
            [](void* ctx, int, char** values, char**) {
                *static_cast<int*>(ctx) = std::atoi(values[0]);
                return 0;
            },
            &n, nullptr);
        out.push_back(n);
    }
    sqlite3_close(db);
    return out;
}
