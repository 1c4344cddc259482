#include "platform/services/PLGatekeeperClient.h"

#include <sqlite3.h>
#include <thread>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace {

const char* const kLibraryDatabase = "/private/var/mobile/Media/PhotoData/Photos.sqlite";
const char* const kMediaFolder = "/private/var/mobile/Media/";
const char* const kURLPrefix = "assets-library://asset/?id=";

// Both UUID forms of the library: text (8.0 on), or a 16-byte blob, named
// in the URL in the dashed form 8-4-4-4-12 and compared by its hexadecimal
// digits. Nothing when the id is not in that form.
std::optional<std::string> blobDigits(const std::string& uuid) {
    if (uuid.size() != 36) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < uuid.size(); ++i) {
        char c = uuid[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (c == '-')) return std::nullopt;
        if (dash) continue;
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
        out += c;
    }
    return out;
}

struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

std::optional<std::string> deleteAsset(const std::string& uuid) {
    auto canonical = foundation::realpathInRoot(kLibraryDatabase);
    if (!canonical) return "The photo library database cannot be found";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(foundation::hostPath(*canonical).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return "The photo library database cannot be opened: " + reason;
    }
    sqlite3_busy_timeout(db, 5000);
    std::optional<std::string> error;
    auto sqlError = [&] { return std::string("Photo library: ") + sqlite3_errmsg(db); };
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlError();
        sqlite3_close(db);
        return error;
    }
    {
        Statement find;
        const char* query =
            "SELECT Z_PK, ZDIRECTORY, ZFILENAME FROM ZGENERICASSET "
            "WHERE (typeof(ZUUID) = 'text' AND ZUUID = ?1) OR (typeof(ZUUID) = 'blob' AND HEX(ZUUID) = ?2)";
        std::optional<std::string> hex = blobDigits(uuid);
        if (sqlite3_prepare_v2(db, query, -1, &find.s, nullptr) != SQLITE_OK ||
            sqlite3_bind_text(find.s, 1, uuid.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            (hex ? sqlite3_bind_text(find.s, 2, hex->c_str(), -1, SQLITE_TRANSIENT)
                 : sqlite3_bind_null(find.s, 2)) != SQLITE_OK) {
            error = sqlError();
        } else if (sqlite3_step(find.s) != SQLITE_ROW) {
            error = "No asset with the id " + uuid;
        } else {
            sqlite3_int64 key = sqlite3_column_int64(find.s, 0);
            auto text = [&](int column) {
                const unsigned char* t = sqlite3_column_text(find.s, column);
                return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
            };
            std::string file = std::string(kMediaFolder) + text(1) + "/" + text(2);
            Statement remove;
            std::string removeError;
            if (sqlite3_prepare_v2(db, "DELETE FROM ZGENERICASSET WHERE Z_PK = ?1", -1, &remove.s, nullptr) !=
                    SQLITE_OK ||
                sqlite3_bind_int64(remove.s, 1, key) != SQLITE_OK || sqlite3_step(remove.s) != SQLITE_DONE)
                error = sqlError();
            else if (!foundation::removeFileAtPath(file, &removeError))
                error = removeError;
        }
    }
    if (!error && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) error = sqlError();
    if (error) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return error;
}

} // namespace

PLGatekeeperClient* PLGatekeeperClient::sharedInstance() {
    static PLGatekeeperClient client;
    return &client;
}

void PLGatekeeperClient::deleteAssetWithURL(const std::string& assetURL, Handler handler) {
    std::thread([assetURL, handler = std::move(handler)] {
        std::optional<std::string> error;
        std::string_view url(assetURL);
        if (!url.starts_with(kURLPrefix) || url.size() == std::string_view(kURLPrefix).size())
            error = "Not an asset URL: " + assetURL;
        else
            error = deleteAsset(std::string(url.substr(std::string_view(kURLPrefix).size())));
        if (handler) handler(!error, error);
    }).detach();
}
