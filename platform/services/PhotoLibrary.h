// The photo library's database: where it lies and which table holds the
// assets in the library's version.
#pragma once

struct sqlite3;

namespace services {

inline constexpr const char* kPhotoLibraryDatabase = "/private/var/mobile/Media/PhotoData/Photos.sqlite";

// "ZASSET" (libraries from 14.0 on) when the database has that table, else
// "ZGENERICASSET" (the same ZUUID, ZDIRECTORY and ZFILENAME columns).
const char* photoAssetTable(sqlite3* db);
// True when the database has an ordinary table of that name (not a view,
// not a virtual table).
bool isOrdinaryTable(sqlite3* db, const char* name);

} // namespace services
