#include "platform/services/PhotoLibrary.h"

#include <sqlite3.h>

namespace services {

const char* photoAssetTable(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    bool current = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'ZASSET'", -1,
                           &statement, nullptr) == SQLITE_OK)
        current = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return current ? "ZASSET" : "ZGENERICASSET";
}

} // namespace services
