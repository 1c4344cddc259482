#include "delete/AssetDelete.h"

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <vector>

#include "delete/Deleters.h"
#include "delete/RootRights.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/DeviceDatabase.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/runtime/Runtime.h"
#include "platform/services/PLGatekeeperClient.h"
#include "platform/services/PhotoLibrary.h"
#include "platform/services/SystemVersion.h"

namespace {

const std::string kMediaFolder = "/private/var/mobile/Media/";

// What the library's database says of a file: whether any row matched, and
// the UUID column of the last row (nothing when it was null); or why the
// library could not be read.
struct AssetRows {
    bool matched = false;
    std::optional<std::string> uuid;
    std::optional<std::string> unreadable;
};

int pastDeadline(void* until) {
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(until);
}

// Reads the database with the user's rights, read-only and with the tree's
// schema kept from running anything. The path is bound as a parameter, so no
// file name can change the query. A missing database gives no row.
AssetRows findAsset(const std::string& mediaRelativePath, bool hexUuid) {
    AssetRows rows;
    ReadOnlyDatabase database(services::kPhotoLibraryDatabase);
    if (database.status() == ReadOnlyDatabase::Status::Missing) return rows;
    sqlite3* db = database.handle();
    const std::string table = db ? services::photoAssetTable(db) : "ZGENERICASSET";
    if (database.status() != ReadOnlyDatabase::Status::Open || !database.requireTables({table.c_str()})) {
        rows.unreadable = database.reason();
        return rows;
    }
    std::string query = std::string(hexUuid ? "SELECT HEX(ZUUID)" : "SELECT ZUUID") + " FROM " + table +
                        " WHERE ZDIRECTORY || '/' || ZFILENAME = ?1";
    auto until = std::chrono::steady_clock::now() + kDatabaseQueryDeadline;
    sqlite3_progress_handler(db, 1000, pastDeadline, &until);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(statement, 1, mediaRelativePath.data(),
                               static_cast<int>(mediaRelativePath.size()), SQLITE_TRANSIENT);
    while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        rows.matched = true; // the last row wins
        const unsigned char* text = sqlite3_column_text(statement, 0);
        if (text && sqlite3_column_type(statement, 0) != SQLITE_NULL)
            rows.uuid = std::string(reinterpret_cast<const char*>(text));
        else
            rows.uuid.reset();
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) rows.unreadable = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    return rows;
}

bool removeFileDirectly(const std::string& mediaRelativePath) {
    std::string error;
    bool removed = removeFileWithDeviceRights(kMediaFolder + mediaRelativePath, &error);
    if (!removed) foundation::NSLog("%@", error);
    return removed;
}

} // namespace

bool removePhotoAsset(const std::string& mediaRelativePath) {
    const double version = services::systemVersionNumber();
    AssetRows rows = findAsset(mediaRelativePath, version < 8.0);
    // Only a library that was read and knows no such file leaves the file to
    // be removed directly: behind an unreadable one's back it would leave
    // the library with a row for a file that is gone.
    if (rows.unreadable) {
        foundation::NSLog("The photo library could not be read (%@); %@ not deleted", *rows.unreadable,
                          mediaRelativePath);
        return false;
    }
    if (!rows.matched) return removeFileDirectly(mediaRelativePath);

    std::string uuid = rows.uuid.value_or("");
    // A row without a usable UUID: the library knows the file but cannot be
    // asked to delete it, and removing the file behind its back would leave
    // the library pointing at nothing. Nothing is removed.
    if (uuid.empty() || (version < 8.0 && uuid.size() < 20)) {
        foundation::NSLog("No asset id in the photo library for %@; nothing removed", mediaRelativePath);
        return false;
    }
    if (version < 8.0)
        uuid = uuid.substr(0, 8) + "-" + uuid.substr(8, 4) + "-" + uuid.substr(12, 4) + "-" +
               uuid.substr(16, 4) + "-" + uuid.substr(20);
    std::string url = foundation::formatString("assets-library://asset/?id=%@", uuid);

    runtime::Class* cls = runtime::objc_getClass(PLGatekeeperClient::className);
    std::any instance = runtime::sendMessage(cls, nullptr, "sharedInstance");
    auto* client = std::any_cast<PLGatekeeperClient*>(&instance);
    if (!client || !*client) {
        foundation::NSLog("No photo library client; %@ not deleted", mediaRelativePath);
        return false;
    }
    struct Answer {
        dispatch::Semaphore semaphore{0};
        std::atomic<bool> result{false};
    };
    auto answer = std::make_shared<Answer>();
    PLGatekeeperClient::Handler handler = [answer](bool success, const std::optional<std::string>& error) {
        foundation::NSLog("%@", error ? *error : std::string("(null)"));
        answer->result.store(success);
        answer->semaphore.signal();
    };
    runtime::sendMessage(cls, *client, "deleteAssetWithURL:handler:", {url, handler});
    answer->semaphore.wait();
    return answer->result.load();
}

bool assetDelete(ZVDNode& node) {
    // A folder at a photo's position has no file of its own: which assets it
    // stands for is not known, so nothing is removed.
    if (!node.hasFilename()) {
        foundation::NSLog("Not a photo file, nothing removed: %@", node.name());
        return false;
    }
    std::string file = node.filename();
    if (!file.starts_with(kMediaFolder)) {
        foundation::NSLog("Not in the media folder, nothing removed: %@", file);
        return false;
    }
    return removePhotoAsset(file.substr(kMediaFolder.size()));
}
