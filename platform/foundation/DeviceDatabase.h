// Read-only queries on the device's SQLite databases. Nothing is ever created
// or changed inside the device tree, and the tree's schema cannot run code
// that costs more than a bounded query.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>

struct sqlite3;
namespace foundation {
class PrivateFolder;
}

// A row handler in the form sqlite3_exec calls it.
using RowHandler = int (*)(void* context, int columns, char** values, char** names);

// How long one query may run, and the longest text or blob it may make.
constexpr std::chrono::milliseconds kDatabaseQueryDeadline{60000};
constexpr int kDatabaseMaxValueBytes = 8 << 20;
// The most a private copy may take: the database and its log or journal
// together, as much as the tree's other files are read up to.
constexpr uint64_t kDatabaseMaxCopyBytes = uint64_t{256} << 20;

// The defences of every connection to a device database, reading or
// writing: no trusted schema, no views, triggers or extensions, values
// bounded in length, nothing attached. False when SQLite refuses them.
bool applyDatabaseDefences(sqlite3* db);

// A database of the device tree opened for reading. Only a regular file is
// opened (never a FIFO, socket or device), and it is read through the
// descriptor that was checked. Without a write-ahead log or rollback journal
// beside it, the file is read as it stands (immutable: no lock, no -shm or
// -wal is made); with one, the database and that file are copied into a
// private temporary folder, read there with the log applied, and the folder
// is removed on close (and when a signal ends the process). A copy larger
// than kDatabaseMaxCopyBytes, or of a sparse file, is refused. Every connection runs with a defensive
// configuration: no trusted schema, no views or triggers, values bounded in length.
class ReadOnlyDatabase {
public:
    enum class Status { Open, Missing, Failed };

    explicit ReadOnlyDatabase(const std::string& devicePath);
    ~ReadOnlyDatabase();
    ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
    ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

    // Missing: there is no file at the path (not a failure). Failed: see reason().
    Status status() const { return status_; }
    const std::string& reason() const { return reason_; }
    sqlite3* handle() const { return db_; }

    // False, and Failed, unless every name is an ordinary table of the
    // database (not a view, not a virtual table).
    bool requireTables(std::initializer_list<const char*> names);
    // Runs the query with the row handler; false, and Failed, when it fails
    // or runs past the deadline.
    bool exec(const char* query, RowHandler handler, void* context,
              std::chrono::milliseconds deadline = kDatabaseQueryDeadline);

private:
    bool fail(std::string reason);
    bool openCopy(const std::string& canonical, const char* suffix, int sidecar);
    bool configure();

    std::string devicePath_;
    int fd_ = -1;
    sqlite3* db_ = nullptr;
    std::unique_ptr<foundation::PrivateFolder> copyFolder_; // the private copy, when one was made
    Status status_ = Status::Failed;
    std::string reason_;
};

// What became of a query on a device database.
struct DatabaseQuery {
    ReadOnlyDatabase::Status status = ReadOnlyDatabase::Status::Failed;
    std::string reason; // when Failed; also logged
    bool done() const { return status == ReadOnlyDatabase::Status::Open; }
};

// Opens the database at a device path, checks that the named tables are
// tables, runs the query with the row handler and closes it.
DatabaseQuery queryDeviceDatabase(const std::string& devicePath, std::initializer_list<const char*> tables,
                                  const char* query, RowHandler handler, void* context,
                                  std::chrono::milliseconds deadline = kDatabaseQueryDeadline);
