// The root helper: a set-user-ID start keeps root only in the helper, the
// main process cannot get it back, and the helper refuses every request that
// is not exactly the removal the user chose.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/RootHelper.h"
#include "support/ChrootShell.h"
#include "support/TempTree.h"

namespace {

using process::RootReply;
using process::RootRequest;

constexpr uid_t kNobody = 65534;

std::string statusLine(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return line;
    return {};
}

// Runs f in a child that starts as a set-user-ID root program started by
// nobody does (real user and group nobody, effective and saved user root),
// after prepare has run there as root; f's result is the child's exit code
// (-1 when it did not exit). Its failures are told on standard error.
int runAsSetUserIdStart(
    const std::function<int()>& f, const std::function<bool()>& prepare = [] { return true; }) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!prepare()) _exit(77);
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, 0, 0) != 0)
            _exit(120);
        std::string error;
        if (!process::startRootHelperAndDropRights(&error)) {
            fprintf(stderr, "start: %s\n", error.c_str());
            _exit(121);
        }
        _exit(f());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RootHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to stand in for a set-user-ID start";
        chmod(tree.root().c_str(), 0755);
    }
    TempTree tree;
};

TEST_F(RootHelperTest, MainProcessHoldsNoRootIdAndCannotGetItBack) {
    int result = runAsSetUserIdStart([] {
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
            if (!ok) fprintf(stderr, "failed: %s\n", what), ++failures;
        };
        check(process::startedSetUserId(), "the start is set-user-ID");
        check(process::rootHelperRunning(), "a helper runs");
        check(setresuid(0, 0, 0) != 0 && errno == EPERM, "setresuid(0, 0, 0) fails");
        check(setuid(0) != 0 && seteuid(0) != 0, "setuid(0) and seteuid(0) fail");
        check(setresgid(0, 0, 0) != 0, "setresgid(0, 0, 0) fails");
        check(statusLine("Uid") == "Uid:\t65534\t65534\t65534\t65534", "every user ID is nobody");
        check(statusLine("Gid") == "Gid:\t65534\t65534\t65534\t65534", "every group ID is nobody");
        return failures;
    });
    EXPECT_EQ(result, 0);
}

// The helper ends once the main process has gone.
TEST_F(RootHelperTest, HelperEndsWithTheMainProcess) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int result = runAsSetUserIdStart([&] {
        std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
        pid_t helper = 0;
        children >> helper;
        return write(pipeFds[1], &helper, sizeof helper) == sizeof helper ? 0 : 1;
    });
    close(pipeFds[1]);
    pid_t helper = 0;
    ASSERT_EQ(read(pipeFds[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    close(pipeFds[0]);
    ASSERT_EQ(result, 0);
    ASSERT_GT(helper, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string pid, name, state;
        gone = !(stat >> pid >> name >> state) || state == "Z";
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "the helper " << helper << " still runs";
}

// Root's files in a root-owned folder: the user cannot remove them, the
// helper can, but only the one the request names exactly.
TEST_F(RootHelperTest, RemovesTheChosenFileAndRefusesForgedRequests) {
    const std::string chosen = tree.file("/d/chosen", 3);
    const std::string other = tree.file("/d/other", 3);
    const std::string inFolder = tree.file("/d/folder/f", 3);
    const std::string mounted = tree.file("/d/mounted", 3);
    const std::string behindLink = tree.file("/real/x", 3);
    const std::string hidden = tree.file("/d/private/secret", 3);
    tree.symlink(tree.host("/real"), "/d/link");
    TempTree outside;
    const std::string outsider = outside.file("/over", 3);
    for (const char* dir : {"/d", "/d/folder", "/real"})
        chmod(tree.host(dir).c_str(), 0755);
    chmod(tree.host("/d/private").c_str(), 0700);
    struct stat otherSt;
    ASSERT_EQ(stat(other.c_str(), &otherSt), 0);
    auto identity = [](const std::string& path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st;
    };

    int result = runAsSetUserIdStart(
        [&] {
            struct Case {
                const char* name;
                RootRequest request;
                std::string path;
                struct stat seen;
                bool done;
                const char* error; // a piece of the refusal
            } cases[] = {
                {"another file's inode", RootRequest::RemoveFile, chosen, otherSt, false, "No such file"},
                {"a link in a component", RootRequest::RemoveFile, tree.host("/d/link/x"),
                 identity(behindLink), false, "Not a directory"},
                {"a file the user could not see", RootRequest::RemoveFile, hidden, identity(hidden), false,
                 "Permission denied"},
                {"a path that climbs", RootRequest::RemoveFile, tree.host("/d/folder/../chosen"),
                 identity(chosen), false, "Invalid argument"},
                {"a relative path", RootRequest::RemoveFile, tree.host("/d/chosen").substr(1),
                 identity(chosen), false, "Invalid argument"},
                {"a folder as a file", RootRequest::RemoveFile, tree.host("/d/folder"),
                 identity(tree.host("/d/folder")), false, "Is a directory"},
                {"a file mounted over", RootRequest::RemoveFile, mounted, identity(mounted), false,
                 "cross-device"},
                {"a folder outside the attachments", RootRequest::RemoveAttachmentFolder,
                 tree.host("/d/folder"), identity(tree.host("/d/folder")), false,
                 "Not in an attachment's own folder"},
                {"an option as a package",
                 RootRequest::RemovePackage,
                 "--force-all",
                 {},
                 false,
                 "not a valid package name"},
                {"the chosen file", RootRequest::RemoveFile, chosen, identity(chosen), true, ""},
            };
            int failures = 0;
            for (const auto& c : cases) {
                // The user cannot remove it alone.
                if (c.request == RootRequest::RemoveFile && unlink(c.path.c_str()) == 0) {
                    fprintf(stderr, "%s: the user removed it\n", c.name);
                    ++failures;
                }
                RootReply reply = process::askRootHelper(c.request, c.path, c.seen.st_dev, c.seen.st_ino);
                if (reply.done != c.done || reply.error.find(c.error) == std::string::npos) {
                    fprintf(stderr, "%s: done %d, error '%s'\n", c.name, reply.done, reply.error.c_str());
                    ++failures;
                }
            }
            return failures;
        },
        // The helper sees the mount of its own namespace.
        [&] {
            return unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount(outsider.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0;
        });
    if (result == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(chosen));
    for (const auto& kept : {other, inFolder, mounted, behindLink, hidden, outsider})
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

// An attachment's folder removed as root: only what the user could see of it,
// and only strictly inside the attachments folder. The helper's "/" is the
// tree here: the child changes root into it before the helper starts.
TEST_F(RootHelperTest, AttachmentFolderKeepsWhatTheUserCouldNotSee) {
    const std::string store = "/private/var/mobile/Library/SMS";
    const std::string folder = store + "/Attachments/0a/10/GUID-1";
    tree.file(folder + "/IMG.JPG", 3);
    tree.file(folder + "/open/seen", 3);
    tree.file(folder + "/rootsecret/hidden", 3);
    tree.file(store + "/Drafts/draft.plist", 3);
    tree.file(store + "x/Attachments/a/b", 3);
    for (std::filesystem::path p = tree.host(folder); p.string().size() > tree.root().size();
         p = p.parent_path())
        chmod(p.c_str(), 0755);
    for (const std::string& dir : {folder + "/open", store + "/Drafts", store + "x", store + "x/Attachments"})
        chmod(tree.host(dir).c_str(), 0755);
    chmod(tree.host(folder + "/rootsecret").c_str(), 0700);

    int result = runAsSetUserIdStart(
        [&] {
            auto remove = [](const std::string& devicePath) {
                struct stat st {};
                lstat(devicePath.c_str(), &st);
                return process::askRootHelper(RootRequest::RemoveAttachmentFolder, devicePath, st.st_dev,
                                              st.st_ino);
            };
            int failures = 0;
            RootReply reply = remove(folder);
            if (reply.done ||
                reply.error.find(folder + "/rootsecret\": Permission denied") == std::string::npos) {
                fprintf(stderr, "the attachment: done %d, error '%s'\n", reply.done, reply.error.c_str());
                ++failures;
            }
            for (const std::string& refused :
                 {store + "/Drafts", store + "x/Attachments/a", store + "/Attachments"}) {
                reply = remove(refused);
                if (reply.done ||
                    reply.error.find("Not in an attachment's own folder") == std::string::npos) {
                    fprintf(stderr, "%s: done %d, error '%s'\n", refused.c_str(), reply.done,
                            reply.error.c_str());
                    ++failures;
                }
            }
            return failures;
        },
        [&] { return chroot(tree.root().c_str()) == 0 && chdir("/") == 0; });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(tree.host(folder + "/IMG.JPG")));
    EXPECT_FALSE(std::filesystem::exists(tree.host(folder + "/open")));
    EXPECT_TRUE(std::filesystem::exists(tree.host(folder + "/rootsecret/hidden")));
    for (const std::string& kept : {store + "/Drafts/draft.plist", store + "x/Attachments/a/b"})
        EXPECT_TRUE(std::filesystem::exists(tree.host(kept))) << kept;
}

// A package removal by the helper, whose root is the tree here, with a
// stand-in dpkg: its output goes to the main process's standard error as it
// is when asking (not as it was at the start), escaped; the caller's file
// size limit of 0 is not dpkg's; a signal death is a failure.
TEST_F(RootHelperTest, PackageRemovalRunsDpkgWithItsOwnLimitsAndReportsItsEnd) {
    copyShellInto(tree);
    tree.write("/usr/bin/dpkg",
               "#!/bin/sh\n"
               "printf 'removing %s \\033[2J, file size limit %s\\n' \"$3\" \"$(ulimit -f)\"\n"
               "case \"$3\" in dies) kill -TERM $$ ;; fails) exit 1 ;; esac\n");
    chmod(tree.host("/usr/bin/dpkg").c_str(), 0755);
    for (const char* dir : {"/usr", "/usr/bin", "/bin"})
        chmod(tree.host(dir).c_str(), 0755);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    int result = runAsSetUserIdStart(
        [&] {
            if (dup2(output[1], STDERR_FILENO) < 0) return 100;
            struct Case {
                const char* package;
                bool done;
                const char* error;
            } cases[] = {
                {"lone", true, ""},
                {"fails", false, "dpkg exited with status 1"},
                {"dies", false, "dpkg was ended by signal 15 (SIGTERM)"},
                {"--force-all", false, "--force-all is not a valid package name; nothing was run"},
            };
            int failures = 0;
            for (const auto& c : cases) {
                RootReply reply = process::askRootHelper(RootRequest::RemovePackage, c.package);
                if (reply.done != c.done || reply.error != c.error) {
                    fprintf(stderr, "%s: done %d, error '%s'\n", c.package, reply.done, reply.error.c_str());
                    ++failures;
                }
            }
            return failures;
        },
        [&] {
            struct rlimit none {
                0, RLIM_INFINITY
            };
            // The changed root needs /dev/null: a bind mount in a mount namespace of its own.
            std::string null = tree.file("/dev/null");
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("/dev/null", null.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return false;
            return setrlimit(RLIMIT_FSIZE, &none) == 0 && chroot(tree.root().c_str()) == 0 && chdir("/") == 0;
        });
    if (result == 77) GTEST_SKIP() << "no mount namespace here";
    close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    EXPECT_EQ(result, 0);
    EXPECT_NE(text.find("removing lone \\x1b[2J, file size limit unlimited\n"), std::string::npos) << text;
    EXPECT_NE(text.find("removing dies"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

} // namespace
