#include "classify/DeviceDatabase.h"

#include <sqlite3.h>

#include "platform/foundation/DeviceRoot.h"

bool queryDeviceDatabase(const std::string& devicePath, const char* query, RowHandler handler, void* context) {
    // Opened at its canonical place inside the device root, so links in the
    // path resolve as on the device.
    auto canonical = foundation::realpathInRoot(devicePath);
    if (!canonical) return false;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(foundation::hostPath(*canonical).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    rc = sqlite3_exec(db, query, handler, context, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}
