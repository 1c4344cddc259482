#include "platform/services/PLGatekeeperClient.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/foundation/DeviceDatabase.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathText.h"
#include "platform/services/PhotoLibrary.h"

namespace {

const char* const kMediaFolder = "/private/var/mobile/Media/";
const char* const kThumbnails = "/private/var/mobile/Media/PhotoData/Thumbnails/V2/";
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

// An SQL identifier as a quoted name: the schema's names come from the tree.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string columnText(sqlite3_stmt* s, int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

// "Z_<digits><suffix>", the form of the library's join tables and their columns.
bool joinName(const std::string& name, std::string_view suffix) {
    std::string_view n(name);
    if (!n.starts_with("Z_") || !n.ends_with(suffix) || n.size() <= 2 + suffix.size()) return false;
    for (char c : n.substr(2, n.size() - 2 - suffix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

// The rows that name the asset besides its own: every table's ZASSET column
// (ZADDITIONALASSETATTRIBUTES and the like), and the album join tables'
// Z_<m>ASSETS column. (table, column) pairs, quoted.
std::vector<std::pair<std::string, std::string>> referringColumns(sqlite3* db, const char* assetTable) {
    std::vector<std::pair<std::string, std::string>> out;
    Statement tables;
    if (sqlite3_prepare_v2(db,
                           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "AND sql NOT LIKE 'CREATE VIRTUAL%'",
                           -1, &tables.s, nullptr) != SQLITE_OK)
        return out;
    std::vector<std::string> names;
    while (sqlite3_step(tables.s) == SQLITE_ROW)
        names.push_back(columnText(tables.s, 0));
    for (const auto& table : names) {
        if (table == assetTable) continue;
        Statement columns;
        if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &columns.s, nullptr) !=
            SQLITE_OK)
            continue;
        sqlite3_bind_text(columns.s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        bool albumJoin = joinName(table, "ASSETS");
        while (sqlite3_step(columns.s) == SQLITE_ROW) {
            std::string column = columnText(columns.s, 0);
            if (column == "ZASSET" || (albumJoin && joinName(column, "ASSETS")))
                out.emplace_back(quoted(table), quoted(column));
        }
    }
    return out;
}

// The asset's file as its row names it, inside the media folder: plain
// relative names (no "", "." or ".." component) leading to a regular file
// with no symbolic link on the way. Checked before anything is changed, so
// a row that cannot be removed keeps its file and its row.
std::optional<std::string> fileProblem(const std::string& directory, const std::string& filename) {
    std::string relative = directory + "/" + filename;
    for (std::string_view c : splitPieces(relative, '/'))
        if (c.empty() || c == "." || c == "..") return std::string(std::strerror(EINVAL));
    std::string devicePath = std::string(kMediaFolder) + relative;
    struct open_how how = {};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    long fd = syscall(SYS_openat2, foundation::deviceRootFd(), ("." + devicePath).c_str(), &how, sizeof how);
    if (fd < 0) return std::string(std::strerror(errno));
    struct stat st;
    int rc = fstat(static_cast<int>(fd), &st);
    close(static_cast<int>(fd));
    if (rc != 0) return std::string(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return std::string(std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return std::nullopt;
}

int pastDeadline(void* until) {
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(until);
}

// Removes the asset's rows in one transaction, then, once that is committed
// and the row is seen gone, its file and its thumbnails. The connection has
// the defences of the read path: nothing in the tree's schema (triggers,
// views, extensions) runs.
std::optional<std::string> deleteAsset(const std::string& uuid) {
    auto canonical = foundation::realpathInRoot(services::kPhotoLibraryDatabase);
    if (!canonical) return "The photo library database cannot be found";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(foundation::hostPath(*canonical).c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK ||
        !applyDatabaseDefences(db)) {
        std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return "The photo library database cannot be opened: " + reason;
    }
    sqlite3_busy_timeout(db, 5000);
    auto until = std::chrono::steady_clock::now() + kDatabaseQueryDeadline;
    sqlite3_progress_handler(db, 1000, pastDeadline, &until);
    auto sqlError = [&] { return std::string("Photo library: ") + sqlite3_errmsg(db); };
    auto run = [&](const std::string& sql, sqlite3_int64 key) {
        Statement s;
        return sqlite3_prepare_v2(db, sql.c_str(), -1, &s.s, nullptr) == SQLITE_OK &&
               sqlite3_bind_int64(s.s, 1, key) == SQLITE_OK && sqlite3_step(s.s) == SQLITE_DONE;
    };
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string error = sqlError();
        sqlite3_close(db);
        return error;
    }
    const std::string table = services::photoAssetTable(db);
    std::optional<std::string> error;
    if (!services::isOrdinaryTable(db, table.c_str())) error = "Photo library: " + table + " is not a table";
    std::string directory, filename;
    sqlite3_int64 key = 0;
    if (!error) {
        Statement find;
        std::string query = "SELECT Z_PK, ZDIRECTORY, ZFILENAME FROM " + table +
                            " WHERE (typeof(ZUUID) = 'text' AND ZUUID = ?1) OR "
                            "(typeof(ZUUID) = 'blob' AND HEX(ZUUID) = ?2)";
        std::optional<std::string> hex = blobDigits(uuid);
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &find.s, nullptr) != SQLITE_OK ||
            sqlite3_bind_text(find.s, 1, uuid.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            (hex ? sqlite3_bind_text(find.s, 2, hex->c_str(), -1, SQLITE_TRANSIENT)
                 : sqlite3_bind_null(find.s, 2)) != SQLITE_OK) {
            error = sqlError();
        } else if (sqlite3_step(find.s) != SQLITE_ROW) {
            error = "No asset with the id " + uuid;
        } else {
            key = sqlite3_column_int64(find.s, 0);
            directory = columnText(find.s, 1);
            filename = columnText(find.s, 2);
        }
    }
    std::string file = std::string(kMediaFolder) + directory + "/" + filename;
    if (!error)
        if (auto problem = fileProblem(directory, filename))
            error = foundation::formatString("Could not remove \"%@\": %@", file, *problem);
    if (!error) {
        for (const auto& [referring, column] : referringColumns(db, table.c_str()))
            if (!run("DELETE FROM " + referring + " WHERE " + column + " = ?1", key)) {
                error = sqlError();
                break;
            }
    }
    if (!error && (!run("DELETE FROM " + table + " WHERE Z_PK = ?1", key) || sqlite3_changes(db) != 1))
        error = sqlError();
    if (!error && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) error = sqlError();
    if (error) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return error;
    }
    // The row must be gone for good before its file goes.
    bool gone = false;
    {
        Statement check;
        std::string query = "SELECT count(*) FROM " + table + " WHERE Z_PK = ?1";
        gone = sqlite3_prepare_v2(db, query.c_str(), -1, &check.s, nullptr) == SQLITE_OK &&
               sqlite3_bind_int64(check.s, 1, key) == SQLITE_OK && sqlite3_step(check.s) == SQLITE_ROW &&
               sqlite3_column_int64(check.s, 0) == 0;
    }
    sqlite3_close(db);
    if (!gone) return "The photo library kept the row of " + file + "; the file stays";
    std::string removeError;
    if (!foundation::removeFileAtPath(file, &removeError)) return removeError;
    std::string thumbnails = std::string(kThumbnails) + directory + "/" + filename;
    struct stat st;
    if (foundation::statInRoot(thumbnails, &st) && !foundation::removeItemAtPath(thumbnails, &removeError))
        foundation::NSLog("%@", removeError); // the asset is gone; its thumbnails stay
    return std::nullopt;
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
