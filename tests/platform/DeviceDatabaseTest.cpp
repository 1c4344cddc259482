// Reading the device tree's SQLite databases: only regular files, nothing
// written into the tree, a write-ahead log still applied, and nothing the
// tree's schema supplies run beyond a bounded query.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/DeviceDatabase.h"
#include "support/DeviceFixture.h"
#include "support/LogCapture.h"

namespace {

constexpr const char* kDb = "/private/var/mobile/Library/SMS/sms.db";
constexpr const char* kQuery = "SELECT filename FROM attachment;";

int collect(void* context, int columns, char** values, char**) {
    static_cast<std::vector<std::string>*>(context)->push_back(columns > 0 && values[0] ? values[0]
                                                                                        : "(null)");
    return 0;
}

class DeviceDatabaseTest : public DeviceTest {
protected:
    // Private copies go to a folder of the test's own, checked to be empty.
    void SetUp() override {
        DeviceTest::SetUp();
        const char* old = getenv("TMPDIR");
        oldTemporary = old ? old : "";
        setenv("TMPDIR", temporary.root().c_str(), 1);
    }
    void TearDown() override {
        if (oldTemporary.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTemporary.c_str(), 1);
        DeviceTest::TearDown();
    }
    TempTree temporary;
    std::string oldTemporary;
    std::set<std::string> folderListing() const {
        std::set<std::string> names;
        for (const auto& e :
             std::filesystem::directory_iterator(tree.host("/private/var/mobile/Library/SMS")))
            names.insert(e.path().filename().string());
        return names;
    }
    // A database in WAL mode whose rows are still only in its -wal file.
    void writeWalDatabase() const {
        std::string scratch = tree.root() + "/scratch.db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(scratch.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(
                db,
                "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                "CREATE TABLE attachment (filename TEXT); INSERT INTO attachment VALUES ('in the log');",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
        tree.dir("/private/var/mobile/Library/SMS");
        std::filesystem::copy_file(scratch, tree.host(kDb));
        std::filesystem::copy_file(scratch + "-wal", tree.host(kDb) + "-wal");
        sqlite3_close(db);
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(scratch + suffix);
    }
};

TEST_F(DeviceDatabaseTest, ReadsOnlySafeTablesAndChangesNothing) {
    using Status = ReadOnlyDatabase::Status;
    struct Case {
        const char* name;
        std::function<void()> make;
        Status status;
        const char* reason;                 // a piece of the logged reason, when Failed
        std::vector<std::string> rows = {}; // when Open
    } cases[] = {
        {"a plain table",
         [&] {
             writeDatabase(kDb,
                           "CREATE TABLE attachment (filename TEXT); INSERT INTO attachment VALUES ('a');");
         },
         Status::Open,
         nullptr,
         {"a"}},
        {"no database", [] {}, Status::Missing, nullptr},
        {"a FIFO",
         [&] {
             tree.dir("/private/var/mobile/Library/SMS");
             ASSERT_EQ(mkfifo(tree.host(kDb).c_str(), 0644), 0);
         },
         Status::Failed, "not a regular file"},
        {"a character device",
         [&] {
             // Needs root; elsewhere a socket stands in as the other non-regular file.
             tree.dir("/private/var/mobile/Library/SMS");
             if (mknod(tree.host(kDb).c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0) {
                 ASSERT_EQ(mknod(tree.host(kDb).c_str(), S_IFSOCK | 0644, 0), 0);
             }
         },
         Status::Failed, "not a regular file"},
        {"an endless view",
         [&] {
             writeDatabase(kDb, "CREATE VIEW attachment AS WITH RECURSIVE n(filename) AS (SELECT 1 UNION ALL "
                                "SELECT filename + 1 FROM n) SELECT filename FROM n;");
         },
         Status::Failed, "attachment is a view, not a table"},
        // A text beyond the length bound is never made: printf gives NULL.
        {"a column that builds a huge text",
         [&] {
             writeDatabase(kDb, "CREATE TABLE attachment (n INTEGER, filename TEXT GENERATED ALWAYS AS "
                                "(printf('%.*c', 20000000, 'y'))); INSERT INTO attachment (n) VALUES (1);");
         },
         Status::Open,
         nullptr,
         {"(null)"}},
        {"rows only in the write-ahead log",
         [&] { writeWalDatabase(); },
         Status::Open,
         nullptr,
         {"in the log"}},
        {"a FIFO as the write-ahead log",
         [&] {
             writeDatabase(kDb, "CREATE TABLE attachment (filename TEXT);");
             ASSERT_EQ(mkfifo((tree.host(kDb) + "-wal").c_str(), 0644), 0);
         },
         Status::Failed, "sms.db-wal: not a regular file"},
        // The private copy is bounded and never of a sparse file.
        {"a 4 GiB sparse database with a log",
         [&] {
             writeWalDatabase();
             ASSERT_EQ(truncate(tree.host(kDb).c_str(), off_t{4} << 30), 0);
         },
         Status::Failed, "larger than 268435456 bytes with its log, not copied"},
        {"a small sparse database with a log",
         [&] {
             writeWalDatabase();
             ASSERT_EQ(truncate(tree.host(kDb).c_str(), off_t{1} << 20), 0);
         },
         Status::Failed, "a sparse file, not copied"},
        {"a sparse log",
         [&] {
             writeWalDatabase();
             ASSERT_EQ(truncate((tree.host(kDb) + "-wal").c_str(), off_t{1} << 20), 0);
         },
         Status::Failed, "sms.db-wal: a sparse file, not copied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tree.host("/private/var/mobile/Library/SMS"));
        c.make();
        std::set<std::string> before;
        if (std::filesystem::exists(tree.host("/private/var/mobile/Library/SMS"))) before = folderListing();
        LogCapture log;
        std::vector<std::string> rows;
        auto started = std::chrono::steady_clock::now();
        DatabaseQuery result = queryDeviceDatabase(kDb, {"attachment"}, kQuery, collect, &rows);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(result.status, c.status) << result.reason;
        if (c.status == Status::Failed) {
            EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0], "Database " + std::string(kDb) + " not read: " + result.reason);
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
        if (c.status == Status::Open) {
            EXPECT_EQ(rows, c.rows);
        }
        if (!before.empty()) {
            EXPECT_EQ(folderListing(), before);
        }
        EXPECT_TRUE(std::filesystem::is_empty(temporary.root())) << "a private copy was left behind";
    }
}

// A signal that ends the process while a private copy is open removes it.
TEST_F(DeviceDatabaseTest, SignalsLeaveNoPrivateCopyBehind) {
    writeWalDatabase();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        pid_t child = fork();
        if (child == 0) {
            ReadOnlyDatabase db(kDb);
            bool copied =
                db.status() == ReadOnlyDatabase::Status::Open && !std::filesystem::is_empty(temporary.root());
            if (copied) raise(signal);
            _exit(copied ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not open a copy: " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(std::filesystem::is_empty(temporary.root())) << "a private copy was left behind";
    }
}

TEST_F(DeviceDatabaseTest, ReadsALockedDatabaseAndStopsAQueryAtItsDeadline) {
    writeDatabase(kDb, "CREATE TABLE attachment (filename TEXT); INSERT INTO attachment VALUES ('a');");
    // Another process's exclusive lock: the file is read as it stands.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(tree.host(kDb).c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO attachment VALUES ('b');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    std::vector<std::string> rows;
    EXPECT_TRUE(queryDeviceDatabase(kDb, {"attachment"}, kQuery, collect, &rows).done());
    EXPECT_EQ(rows, std::vector<std::string>{"a"});
    sqlite3_close(writer);

    LogCapture log;
    rows.clear();
    auto endless = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n;";
    DatabaseQuery result =
        queryDeviceDatabase(kDb, {"attachment"}, endless, collect, &rows, std::chrono::milliseconds(200));
    EXPECT_EQ(result.status, ReadOnlyDatabase::Status::Failed);
    EXPECT_EQ(result.reason, "the query ran longer than 200 ms");
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace
