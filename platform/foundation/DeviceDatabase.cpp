#include "platform/foundation/DeviceDatabase.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PrivateFolder.h"

namespace {

// A VFS whose main databases are descriptors already opened and checked:
// the name "/descriptor/<n>" reads descriptor n with pread, and nothing is
// ever written, locked or looked up by path. Everything else (temporary
// files of a query) goes to the default VFS.
constexpr const char* kDescriptorVfs = "diskpie-descriptor";
constexpr std::string_view kDescriptorPrefix = "/descriptor/";

struct DescriptorFile {
    sqlite3_file base;
    int fd;
};

int descriptorOf(const char* name) {
    if (!name) return -1;
    std::string_view s(name);
    if (!s.starts_with(kDescriptorPrefix)) return -1;
    s.remove_prefix(kDescriptorPrefix.size());
    int fd = -1;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), fd);
    return error == std::errc() && end == s.data() + s.size() ? fd : -1;
}

int fileClose(sqlite3_file*) {
    return SQLITE_OK;
} // the descriptor belongs to ReadOnlyDatabase
int fileRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    int fd = reinterpret_cast<DescriptorFile*>(f)->fd;
    auto* out = static_cast<char*>(buffer);
    size_t done = 0, want = static_cast<size_t>(amount);
    while (done < want) {
        ssize_t n = pread(fd, out + done, want - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SQLITE_IOERR_READ;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == want) return SQLITE_OK;
    std::memset(out + done, 0, want - done);
    return SQLITE_IOERR_SHORT_READ;
}
int fileWrite(sqlite3_file*, const void*, int, sqlite3_int64) {
    return SQLITE_READONLY;
}
int fileTruncate(sqlite3_file*, sqlite3_int64) {
    return SQLITE_READONLY;
}
int fileSync(sqlite3_file*, int) {
    return SQLITE_OK;
}
int fileSize(sqlite3_file* f, sqlite3_int64* size) {
    struct stat st;
    if (fstat(reinterpret_cast<DescriptorFile*>(f)->fd, &st) != 0) return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}
int fileLock(sqlite3_file*, int) {
    return SQLITE_OK;
}
int fileCheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}
int fileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}
int fileSectorSize(sqlite3_file*) {
    return 4096;
}
int fileCharacteristics(sqlite3_file*) {
    return SQLITE_IOCAP_IMMUTABLE;
}

sqlite3_io_methods descriptorMethods() {
    sqlite3_io_methods m{};
    m.iVersion = 1;
    m.xClose = fileClose;
    m.xRead = fileRead;
    m.xWrite = fileWrite;
    m.xTruncate = fileTruncate;
    m.xSync = fileSync;
    m.xFileSize = fileSize;
    m.xLock = fileLock;
    m.xUnlock = fileLock;
    m.xCheckReservedLock = fileCheckReservedLock;
    m.xFileControl = fileControl;
    m.xSectorSize = fileSectorSize;
    m.xDeviceCharacteristics = fileCharacteristics;
    return m;
}
const sqlite3_io_methods kDescriptorMethods = descriptorMethods();

sqlite3_vfs* defaultVfs() {
    return static_cast<sqlite3_vfs*>(sqlite3_vfs_find(nullptr));
}

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    int fd = descriptorOf(name);
    if (fd < 0) return defaultVfs()->xOpen(defaultVfs(), name, file, flags, outFlags);
    if (!(flags & SQLITE_OPEN_MAIN_DB)) return SQLITE_CANTOPEN;
    auto* f = reinterpret_cast<DescriptorFile*>(file);
    f->base.pMethods = &kDescriptorMethods;
    f->fd = fd;
    if (outFlags) *outFlags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (descriptorOf(name) >= 0 || std::string_view(name).starts_with(kDescriptorPrefix))
        return SQLITE_READONLY;
    return defaultVfs()->xDelete(defaultVfs(), name, syncDir);
}
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
    if (std::string_view(name).starts_with(kDescriptorPrefix)) {
        *result = 0;
        return SQLITE_OK;
    }
    return defaultVfs()->xAccess(defaultVfs(), name, flags, result);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    if (std::string_view(name).starts_with(kDescriptorPrefix)) {
        sqlite3_snprintf(size, out, "%s", name);
        return SQLITE_OK;
    }
    return defaultVfs()->xFullPathname(defaultVfs(), name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char*) {
    return nullptr;
} // no extensions
void vfsDlError(sqlite3_vfs*, int size, char* out) {
    sqlite3_snprintf(size, out, "extensions are not loaded");
}
void (*vfsDlSym(sqlite3_vfs*, void*, const char*))(void) {
    return nullptr;
}
void vfsDlClose(sqlite3_vfs*, void*) {}
int vfsRandomness(sqlite3_vfs*, int n, char* out) {
    return defaultVfs()->xRandomness(defaultVfs(), n, out);
}
int vfsSleep(sqlite3_vfs*, int us) {
    return defaultVfs()->xSleep(defaultVfs(), us);
}
int vfsCurrentTime(sqlite3_vfs*, double* t) {
    return defaultVfs()->xCurrentTime(defaultVfs(), t);
}
int vfsGetLastError(sqlite3_vfs*, int n, char* out) {
    return defaultVfs()->xGetLastError(defaultVfs(), n, out);
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
    return defaultVfs()->xCurrentTimeInt64(defaultVfs(), t);
}

void registerDescriptorVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        static sqlite3_vfs vfs{};
        sqlite3_vfs* base = defaultVfs();
        vfs.iVersion = 2;
        vfs.szOsFile = std::max(base->szOsFile, static_cast<int>(sizeof(DescriptorFile)));
        vfs.mxPathname = base->mxPathname;
        vfs.zName = kDescriptorVfs;
        vfs.xOpen = vfsOpen;
        vfs.xDelete = vfsDelete;
        vfs.xAccess = vfsAccess;
        vfs.xFullPathname = vfsFullPathname;
        vfs.xDlOpen = vfsDlOpen;
        vfs.xDlError = vfsDlError;
        vfs.xDlSym = vfsDlSym;
        vfs.xDlClose = vfsDlClose;
        vfs.xRandomness = vfsRandomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = vfsCurrentTime;
        vfs.xGetLastError = vfsGetLastError;
        vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        sqlite3_vfs_register(&vfs, 0);
    });
}

// A regular file of the device tree opened without blocking; -1 with the
// reason set otherwise (errno ENOENT kept for a missing file).
int openRegular(const std::string& devicePath, std::string& reason) {
    int fd = foundation::openInRoot(devicePath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int error = errno;
        reason = std::strerror(error);
        errno = error;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        reason = "not a regular file";
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Copies the first `length` bytes of a file (what fstat saw: a file that grew
// since is not copied past it).
bool copyFile(int from, const std::string& to, off_t length) {
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return false;
    bool ok = true;
    off_t offset = 0;
    while (offset < length) {
        auto want = static_cast<size_t>(std::min<off_t>(length - offset, off_t{1} << 30));
        ssize_t n = copy_file_range(from, &offset, out, nullptr, want, 0);
        if (n == 0) break;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            ok = false;
            break;
        }
        // A plain copy where the kernel cannot copy between these files.
        char buffer[1 << 16];
        while (offset < length) {
            size_t chunk = static_cast<size_t>(std::min<off_t>(length - offset, off_t{sizeof buffer}));
            ssize_t r = pread(from, buffer, chunk, offset);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                ok = r == 0;
                break;
            }
            if (write(out, buffer, static_cast<size_t>(r)) != r) {
                ok = false;
                break;
            }
            offset += r;
        }
        break;
    }
    return close(out) == 0 && ok;
}

// Why a file must not be copied: larger than what is left of the bound, or
// with holes (a sparse file would take its whole apparent size in the
// copy). Nothing when it may be; otherwise its length, taken from the bound.
std::optional<std::string> copyRefusal(int fd, off_t* length, uint64_t* budget) {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::string(std::strerror(errno));
    if (static_cast<uint64_t>(st.st_size) > *budget)
        return "larger than " + std::to_string(kDatabaseMaxCopyBytes) + " bytes with its log, not copied";
    off_t hole = lseek(fd, 0, SEEK_HOLE);
    if (hole >= 0 && hole < st.st_size) return std::string("a sparse file, not copied");
    *length = st.st_size;
    *budget -= static_cast<uint64_t>(st.st_size);
    return std::nullopt;
}

// Stops a query once its deadline has passed.
int pastDeadline(void* deadline) {
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline);
}

} // namespace

ReadOnlyDatabase::ReadOnlyDatabase(const std::string& devicePath) : devicePath_(devicePath) {
    // Found at its canonical place inside the device root, so links in the
    // path resolve as on the device.
    auto canonical = foundation::realpathInRoot(devicePath);
    if (!canonical) {
        if (errno == ENOENT || errno == ENOTDIR)
            status_ = Status::Missing;
        else
            fail(std::strerror(errno));
        return;
    }
    std::string reason;
    fd_ = openRegular(*canonical, reason);
    if (fd_ < 0) {
        if (errno == ENOENT)
            status_ = Status::Missing;
        else
            fail(reason);
        return;
    }
    // A log or journal with content holds part of the database.
    for (const char* suffix : {"-wal", "-journal"}) {
        struct stat st;
        std::string sidecarPath = *canonical + suffix;
        if (!foundation::statInRoot(sidecarPath, &st) || (S_ISREG(st.st_mode) && st.st_size == 0)) continue;
        int sidecar = openRegular(sidecarPath, reason);
        if (sidecar < 0) {
            fail(sidecarPath.substr(sidecarPath.rfind('/') + 1) + ": " + reason);
            return;
        }
        bool opened = openCopy(*canonical, suffix, sidecar);
        close(sidecar);
        if (opened && configure()) status_ = Status::Open;
        return;
    }
    registerDescriptorVfs();
    std::string uri = "file:" + std::string(kDescriptorPrefix) + std::to_string(fd_) + "?immutable=1";
    int rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, kDescriptorVfs);
    if (rc != SQLITE_OK) {
        fail(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        return;
    }
    if (configure()) status_ = Status::Open;
}

bool ReadOnlyDatabase::openCopy(const std::string& canonical, const char* suffix, int sidecar) {
    off_t databaseLength = 0, sidecarLength = 0;
    uint64_t budget = kDatabaseMaxCopyBytes;
    if (auto refusal = copyRefusal(fd_, &databaseLength, &budget)) return fail(*refusal);
    if (auto refusal = copyRefusal(sidecar, &sidecarLength, &budget))
        return fail(canonical.substr(canonical.rfind('/') + 1) + suffix + ": " + *refusal);
    copyFolder_ = std::make_unique<foundation::PrivateFolder>("diskpie-db-");
    if (copyFolder_->path().empty())
        return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    std::string copy = copyFolder_->path() + "/" + std::string(canonical.substr(canonical.rfind('/') + 1));
    if (!copyFile(fd_, copy, databaseLength) || !copyFile(sidecar, copy + suffix, sidecarLength))
        return fail(std::string("cannot copy it with its ") + (suffix + 1) + ": " + std::strerror(errno));
    // The private copy may be written: the log is applied to it.
    int rc = sqlite3_open_v2(copy.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) return fail(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    return true;
}

bool applyDatabaseDefences(sqlite3* db) {
    int off = 0;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &off);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &off);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &off);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kDatabaseMaxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    return sqlite3_exec(db, "PRAGMA trusted_schema=OFF;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ReadOnlyDatabase::configure() {
    sqlite3_busy_timeout(db_, 2000);
    bool defended = applyDatabaseDefences(db_) &&
                    sqlite3_exec(db_, "PRAGMA query_only=ON;", nullptr, nullptr, nullptr) == SQLITE_OK;
    return defended || fail(sqlite3_errmsg(db_));
}

ReadOnlyDatabase::~ReadOnlyDatabase() {
    if (db_) sqlite3_close(db_);
    if (fd_ >= 0) close(fd_);
    copyFolder_.reset(); // after the close: removes the copy
}

bool ReadOnlyDatabase::fail(std::string reason) {
    status_ = Status::Failed;
    reason_ = std::move(reason);
    foundation::NSLog("Database %@ not read: %@", devicePath_, reason_);
    return false;
}

bool ReadOnlyDatabase::requireTables(std::initializer_list<const char*> names) {
    if (status_ != Status::Open) return false;
    sqlite3_stmt* statement = nullptr;
    const char* sql = "SELECT type, sql FROM sqlite_master WHERE name = ?1 COLLATE NOCASE";
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    std::string problem;
    for (const char* name : names) {
        sqlite3_reset(statement);
        sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
        int rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW) {
            problem = rc == SQLITE_DONE ? std::string("it has no table ") + name : sqlite3_errmsg(db_);
            break;
        }
        auto type = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        bool virtualTable = text && sqlite3_strnicmp(text, "CREATE VIRTUAL", 14) == 0;
        if (!type || std::strcmp(type, "table") != 0 || virtualTable) {
            problem = std::string(name) + " is a " +
                      (virtualTable ? "virtual table"
                       : type       ? type
                                    : "schema entry") +
                      ", not a table";
            break;
        }
    }
    sqlite3_finalize(statement);
    return problem.empty() || fail(problem);
}

bool ReadOnlyDatabase::exec(const char* query, RowHandler handler, void* context,
                            std::chrono::milliseconds deadline) {
    if (status_ != Status::Open) return false;
    auto until = std::chrono::steady_clock::now() + deadline;
    sqlite3_progress_handler(db_, 1000, pastDeadline, &until);
    int rc = sqlite3_exec(db_, query, handler, context, nullptr);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    if (rc == SQLITE_INTERRUPT) {
        auto ms = deadline.count();
        return fail("the query ran longer than " +
                    (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
    }
    return fail(sqlite3_errmsg(db_));
}

DatabaseQuery queryDeviceDatabase(const std::string& devicePath, std::initializer_list<const char*> tables,
                                  const char* query, RowHandler handler, void* context,
                                  std::chrono::milliseconds deadline) {
    ReadOnlyDatabase db(devicePath);
    if (db.status() == ReadOnlyDatabase::Status::Open && db.requireTables(tables))
        db.exec(query, handler, context, deadline);
    return {db.status(), db.reason()};
}
