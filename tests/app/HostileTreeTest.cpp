// The program on crafted device trees: each hostile file costs at most the
// name it would have given, within a bound of time and memory, and the rest
// of the result is still there.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "support/JsonReader.h"
#include "support/RunProgram.h"
#include "support/ScanTestSupport.h"
#include "support/TempTree.h"

namespace {

constexpr const char* kRingtones = "/private/var/mobile/Media/iTunes_Control/iTunes/Ringtones.plist";
constexpr const char* kSms = "/private/var/mobile/Library/SMS/sms.db";
constexpr const char* kAttachment = "/private/var/mobile/Library/SMS/Attachments/aa/IMG_1.jpg";
constexpr const char* kBundle = "/private/var/mobile/Containers/Bundle/Application/APPID";

// Sanitizers multiply memory use and need descriptors of their own; the
// bounds hold for the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

struct BoundedRun {
    ProgramResult result;
    bool stopped = false; // killed at the time bound
    long maxResidentKb = 0;
};

// Runs the program, killing it at the time bound, and measures its peak memory.
BoundedRun runBounded(std::vector<std::string> args, std::chrono::seconds bound, unsigned long fileLimit,
                      bool asNobody) {
    asNobody = asNobody && geteuid() == 0;
    args.insert(args.begin(), asNobody ? programForAnyUser() : std::string(DISKPIE_BINARY));
    char outName[] = "/tmp/diskpie-out-XXXXXX";
    char errName[] = "/tmp/diskpie-err-XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    BoundedRun run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(126);
        if (fileLimit > 0) {
            struct rlimit lim = {fileLimit, fileLimit};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(125);
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    struct rusage usage {};
    for (;;) {
        pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline && !run.stopped) {
            kill(pid, SIGKILL);
            run.stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) run.result.status = WEXITSTATUS(status);
    run.maxResidentKb = usage.ru_maxrss;
    close(outFd);
    close(errFd);
    run.result.out = readWholeFile(outName);
    run.result.err = readWholeFile(errName);
    unlink(outName);
    unlink(errName);
    return run;
}

void writeDatabase(const TempTree& tree, const std::string& devicePath, const std::string& sql,
                   const std::string& scratch = "") {
    std::string host = scratch.empty() ? tree.host(devicePath) : scratch;
    std::filesystem::create_directories(std::filesystem::path(tree.host(devicePath)).parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (!scratch.empty()) {
        // Copied while still open: the rows are only in the write-ahead log.
        std::filesystem::copy_file(scratch, tree.host(devicePath));
        std::filesystem::copy_file(scratch + "-wal", tree.host(devicePath) + "-wal");
    }
    sqlite3_close(db);
    if (!scratch.empty())
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(scratch + suffix);
}

const std::string kAttachmentRow = "CREATE TABLE attachment (filename TEXT, transfer_name TEXT);"
                                   "INSERT INTO attachment VALUES ('~/Library/SMS/Attachments/aa/IMG_1.jpg', "
                                   "'Holiday.jpg');";

// 40 binary arrays, each holding two references to the next: 2^40 objects
// once libplist copies every shared reference.
std::string expandingBinaryList() {
    std::string out = "bplist00";
    std::vector<uint32_t> offsets;
    for (int i = 0; i < 40; ++i) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        if (i < 39) {
            out += '\xA2';
            out += static_cast<char>(i + 1);
            out += static_cast<char>(i + 1);
        } else {
            out += '\xA0';
        }
    }
    size_t table = out.size();
    for (uint32_t at : offsets)
        out += std::string{char(at >> 24), char(at >> 16), char(at >> 8), char(at)};
    out += std::string(6, '\0') + '\x04' + '\x01';
    auto be64 = [](uint64_t v) {
        std::string s(8, '\0');
        for (int k = 7; k >= 0; --k, v >>= 8)
            s[static_cast<size_t>(k)] = static_cast<char>(v & 0xFF);
        return s;
    };
    return out + be64(40) + be64(0) + be64(table);
}

std::string deepXmlList(size_t depth) {
    std::string s = "<plist>";
    for (size_t i = 0; i < depth; ++i)
        s += "<array>";
    for (size_t i = 0; i < depth; ++i)
        s += "</array>";
    return s + "</plist>";
}

// A package database with foo (whose file list is a FIFO) and bar.
void dpkgWithFifoList(const TempTree& tree) {
    std::string status;
    for (const char* name : {"foo", "bar"})
        status +=
            std::string("Package: ") + name +
            "\nStatus: install ok installed\nVersion: 1\nArchitecture: all\nMaintainer: T <t@example.com>\n"
            "Description: test\n\n";
    tree.write("/private/var/lib/dpkg/status", status);
    tree.write("/private/var/lib/dpkg/info/bar.list", "/usr\n/usr/bin\n/usr/bin/bar\n");
    tree.file("/usr/bin/bar", 5);
    ASSERT_EQ(mkfifo(tree.host("/private/var/lib/dpkg/info/foo.list").c_str(), 0644), 0);
}

// Removes a chain of folders of one name below hostDir (and the files in
// them), holding one descriptor at a time: down to the bottom, then back up
// through "..".
void removeChain(const std::string& hostDir, const char* name) {
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t depth = 0;
    for (int next; fd >= 0 && (next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;
         ++depth) {
        close(fd);
        fd = next;
    }
    for (; fd >= 0 && depth > 0; --depth) {
        if (DIR* d = fdopendir(dup(fd))) {
            while (dirent* e = readdir(d))
                if (e->d_type != DT_DIR) unlinkat(fd, e->d_name, 0);
            closedir(d);
        }
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        if (fd >= 0) unlinkat(fd, name, AT_REMOVEDIR);
    }
    if (fd >= 0) close(fd);
}

// Every regular file below a host folder and their total size.
uint64_t totalSize(const std::string& hostDir) {
    uint64_t total = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(hostDir))
        if (e.is_regular_file() && !e.is_symlink()) total += e.file_size();
    return total;
}

TEST(HostileTree, EachBadFileCostsAtMostItsNameWithinBounds) {
    struct Case {
        const char* name;
        std::function<void(TempTree&)> make;
        std::vector<std::string> mustContain; // pieces of the program's output
        std::vector<std::string> mustNotContain = {};
        // The warning on standard error naming the index that was lost, if any.
        std::string warning = {};
        bool report = false;   // --report instead of --json
        bool asNobody = false; // run as an unprivileged user (when the test is root)
        unsigned long fileLimit = 0;
        long maxResidentMb = 300;
        std::chrono::seconds bound{30};
        // Made in memory where it can be: a deep chain is slow to remove from disk.
        bool inMemory = false;
    } cases[] = {
        {"deep XML ringtone catalogue",
         [](TempTree& t) {
             t.write(kRingtones, deepXmlList(200000));
             t.file("/private/var/mobile/Media/iTunes_Control/Ringtones/ABCD.m4r", 7);
         },
         {"\"name\":\"ABCD.m4r\"", "\"name\":\"Ringtones.plist\""},
         {},
         std::string("ringtone catalogue ") + kRingtones + ": nested deeper than 256 levels"},
        {"expanding binary ringtone catalogue",
         [](TempTree& t) {
             t.write(kRingtones, expandingBinaryList());
             t.file("/private/var/mobile/Media/iTunes_Control/Ringtones/ABCD.m4r", 7);
         },
         {"\"name\":\"ABCD.m4r\""},
         {},
         std::string("ringtone catalogue ") + kRingtones + ": expands to more than 1048576 objects"},
        {"deep XML Info.plist",
         [](TempTree& t) {
             t.write(std::string(kBundle) + "/Foo.app/Info.plist", deepXmlList(200000));
             t.file(std::string(kBundle) + "/Foo.app/Foo", 9);
         },
         {"\"name\":\"APPID\"", "\"name\":\"Foo\""}},
        {"expanding binary Info.plist and metadata",
         [](TempTree& t) {
             t.write(std::string(kBundle) + "/Foo.app/Info.plist", expandingBinaryList());
             t.write(std::string(kBundle) + "/iTunesMetadata.plist", expandingBinaryList());
             t.file(std::string(kBundle) + "/Foo.app/Foo", 9);
         },
         {"\"name\":\"APPID\"", "\"name\":\"Foo\""}},
        // libplist aborted reading such a string.
        {"a NUL in the strings of Info.plist and metadata",
         [](TempTree& t) {
             const std::string nul("\0", 1);
             t.write(std::string(kBundle) + "/Foo.app/Info.plist",
                     "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleDisplayName</key>"
                     "<string>Fo" +
                         nul + "o</string><key>CFBundleExecutable</key><string>Foo</string></dict></plist>");
             t.write(
                 std::string(kBundle) + "/iTunesMetadata.plist",
                 "<plist version=\"1.0\"><dict><key>itemName</key><string>Fo&#0;o</string></dict></plist>");
             t.file(std::string(kBundle) + "/Foo.app/Foo", 9);
         },
         {"\"name\":\"APPID\"", "\"name\":\"Foo\""}},
        {"FIFO at the messages and media databases",
         [](TempTree& t) {
             t.file(kAttachment, 3);
             t.dir("/private/var/mobile/Media/iTunes_Control/iTunes");
             ASSERT_EQ(mkfifo(t.host(kSms).c_str(), 0644), 0);
             ASSERT_EQ(
                 mkfifo(
                     t.host("/private/var/mobile/Media/iTunes_Control/iTunes/MediaLibrary.sqlitedb").c_str(),
                     0644),
                 0);
         },
         {"\"name\":\"IMG_1.jpg\""},
         {},
         std::string("messages database ") + kSms + ": not a regular file"},
        {"FIFO as a package's file list",
         dpkgWithFifoList,
         {"\"name\":\"Cydia Packages\"", "\"name\":\"bar\""},
         {},
         "package index: the file list of foo is not a regular file"},
        {"a package database dpkg refuses",
         [](TempTree& t) {
             t.write("/private/var/lib/dpkg/status",
                     "Package: -evil\nStatus: install ok installed\nVersion: 1\n\n");
             t.file("/usr/bin/tool", 4);
         },
         {"\"name\":\"tool\""},
         {},
         "package index: dpkg -l failed (exit status 2)"},
        {"messages database in WAL mode",
         [](TempTree& t) {
             t.file(kAttachment, 3);
             writeDatabase(t, kSms, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" + kAttachmentRow,
                           t.root() + "/scratch.db");
         },
         {"\"name\":\"Holiday.jpg\"", "\"name\":\"sms.db-wal\""},
         {"sms.db-shm"}},
        // Its private copy would take 4 GiB.
        {"4 GiB sparse messages database in WAL mode",
         [](TempTree& t) {
             t.file(kAttachment, 3);
             writeDatabase(t, kSms, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" + kAttachmentRow,
                           t.root() + "/scratch.db");
             ASSERT_EQ(truncate(t.host(kSms).c_str(), off_t{4} << 30), 0);
         },
         {"\"name\":\"IMG_1.jpg\""},
         {"Holiday.jpg"},
         std::string("messages database ") + kSms + ": larger than 268435456 bytes with its log, not copied"},
        {"messages database in WAL mode, read-only folder, unprivileged",
         [](TempTree& t) {
             t.file(kAttachment, 3);
             writeDatabase(t, kSms, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" + kAttachmentRow,
                           t.root() + "/scratch.db");
             ASSERT_EQ(chmod(t.root().c_str(), 0755), 0); // mkdtemp makes it private
             ASSERT_EQ(chmod(t.host("/private/var/mobile/Library/SMS").c_str(), 0555), 0);
         },
         {"\"name\":\"Holiday.jpg\""},
         {"sms.db-shm"},
         "",
         false,
         true},
        {"attachment view with an endless query",
         [](TempTree& t) {
             t.file(kAttachment, 3);
             writeDatabase(
                 t, kSms,
                 "CREATE VIEW attachment AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                 "SELECT 'f' AS filename, printf('%.*c', 900000000, 'y') AS transfer_name FROM n;");
         },
         {"\"name\":\"IMG_1.jpg\""},
         {},
         std::string("messages database ") + kSms + ": attachment is a view, not a table"},
        {"control characters in a name",
         [](TempTree& t) { t.file("/dir/a\x1b[31m\nfake  9 GB  99%", 4); },
         {"a\\x1b[31m\\x0afake  9 GB  99%  4 B"},
         {"\x1b"},
         "",
         true},
        {"bidirectional override in a name",
         [](TempTree& t) { t.file("/dir/invoice\u202Efdp.exe", 4); },
         {"invoice\\u202efdp.exe  4 B"},
         {"\u202E"},
         "",
         true},
        // Memory that grew with the square of the depth took 0.8 GB here.
        {"20,000-deep chain",
         [](TempTree& t) { ASSERT_TRUE(scantest::makeDeepChain(t.root(), "d", 20000, "bottom", 11)); },
         {"\"name\":\"bottom\""},
         {},
         "",
         false,
         false,
         0,
         100,
         std::chrono::seconds(30),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> tmpdir;
        if (c.inMemory && access("/dev/shm", W_OK) == 0) {
            if (const char* old = getenv("TMPDIR")) tmpdir = old;
            setenv("TMPDIR", "/dev/shm", 1);
        }
        TempTree tree;
        if (c.inMemory) {
            if (tmpdir)
                setenv("TMPDIR", tmpdir->c_str(), 1);
            else
                unsetenv("TMPDIR");
        }
        tree.dir("/private/var/mobile");
        tree.symlink("private/var", "/var");
        // The chain goes even when a case fails: the tree's own clean-up
        // walks whole paths.
        struct Cleanup {
            const TempTree& tree;
            ~Cleanup() {
                chmod(tree.host("/private/var/mobile/Library/SMS").c_str(), 0755);
                removeChain(tree.root(), "d");
            }
        } cleanup{tree};
        c.make(tree);
        if (::testing::Test::HasFatalFailure()) return;
        BoundedRun run = runBounded({c.report ? "--report" : "--json", "--depth", "9", "--root", tree.root()},
                                    c.bound, c.fileLimit, c.asNobody);
        EXPECT_FALSE(run.stopped);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        if (kMeasuresMemory) {
            EXPECT_LT(run.maxResidentKb, c.maxResidentMb * 1024);
        }
        for (const auto& piece : c.mustContain) {
            EXPECT_NE(run.result.out.find(piece), std::string::npos) << piece << "\n"
                                                                     << run.result.out.substr(0, 2000);
        }
        for (const auto& piece : c.mustNotContain) {
            EXPECT_EQ(run.result.out.find(piece), std::string::npos) << piece;
        }
        if (c.warning.empty()) {
            EXPECT_EQ(run.result.err.find("warning"), std::string::npos) << run.result.err;
        } else {
            EXPECT_NE(run.result.err.find("diskpie: warning: " + c.warning + "\n"), std::string::npos)
                << run.result.err;
        }
        // Nothing is made inside the tree.
        EXPECT_FALSE(std::filesystem::exists(tree.host(kSms) + "-shm"));
    }
}

// Sparse files whose sizes sum past 2^64 - 1: every sum stays at the
// largest size instead of wrapping to a small one.
TEST(HostileTree, SizesPastTheLargestSumSaturate) {
    std::optional<std::string> tmpdir;
    if (const char* old = getenv("TMPDIR")) tmpdir = old;
    // tmpfs takes files of 2^63 - 1 bytes; most disk file systems do not.
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    TempTree tree;
    if (tmpdir)
        setenv("TMPDIR", tmpdir->c_str(), 1);
    else
        unsetenv("TMPDIR");
    for (int i = 0; i < 5; ++i) {
        std::string file = tree.file("/private/var/huge/f" + std::to_string(i));
        if (truncate(file.c_str(), INT64_MAX) != 0) GTEST_SKIP() << "no file system for huge sparse files";
    }
    BoundedRun run = runBounded({"--json", "--root", tree.root()}, std::chrono::seconds(60), 0, false);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::string head = "{\"name\":\"Disk\",\"size\":" + std::to_string(UINT64_MAX) + ",";
    EXPECT_EQ(withoutScanHeader(run.result.out).substr(0, head.size()), head);
}

TEST(HostileTree, LowDescriptorLimitGivesTheSameTotal) {
    // The sanitizer runtimes need descriptors of their own (UBSan reads
    // memory through a pipe when it checks a type) and fail without them.
    if (!kMeasuresMemory) GTEST_SKIP() << "sanitizer runtimes need free descriptors themselves";
    TempTree tree;
    for (int a = 0; a < 30; ++a)
        for (int b = 0; b < 30; ++b)
            for (int f = 0; f < 3; ++f)
                tree.file("/d" + std::to_string(a) + "/e" + std::to_string(b) + "/f" + std::to_string(f),
                          static_cast<size_t>(a + b + f));
    uint64_t expected = totalSize(tree.root());
    for (unsigned long limit : {0ul, 24ul, 16ul, 10ul}) {
        SCOPED_TRACE(limit);
        BoundedRun run =
            runBounded({"--json", "--root", tree.root()}, std::chrono::seconds(60), limit, false);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        std::string head = "{\"name\":\"Disk\",\"size\":" + std::to_string(expected) + ",";
        EXPECT_EQ(withoutScanHeader(run.result.out).substr(0, head.size()), head);
    }
}

} // namespace
