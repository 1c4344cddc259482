#include "platform/services/PhotoLibrary.h"

#include <sqlite3.h>

namespace services {

bool isOrdinaryTable(sqlite3* db, const char* name) {
    sqlite3_stmt* statement = nullptr;
    bool ordinary = false;
    if (sqlite3_prepare_v2(db,
                           "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                           "AND sql NOT LIKE 'CREATE VIRTUAL%'",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC) == SQLITE_OK)
        ordinary = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return ordinary;
}

const char* photoAssetTable(sqlite3* db) {
    return isOrdinaryTable(db, "ZASSET") ? "ZASSET" : "ZGENERICASSET";
}

} // namespace services
