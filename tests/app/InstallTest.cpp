// Installing into a staging folder: the program, its manual page, desktop
// entry and icon under the prefix; set-user-ID root for one group only when asked, so that
// only that group's members can start it.
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

struct Install {
    TempTree dest;
    ProgramResult result;
    std::string program() const { return dest.root() + "/usr/local/bin/diskpie"; }

    explicit Install(const std::vector<std::string>& definitions) {
        chmod(dest.root().c_str(), 0755);
        std::vector<std::string> args{DISKPIE_CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=/usr/local"};
        args.insert(args.end(), definitions.begin(), definitions.end());
        args.insert(args.end(), {"-P", std::string(DISKPIE_BUILD_DIR) + "/cmake_install.cmake"});
        RunOptions options;
        options.env = {{"DESTDIR", dest.root()}};
        result = runProgram(args, options);
    }
};

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Runs the program as nobody, with the given supplementary groups: its exit
// status, 126 when it may not be started.
int runAsNobodyIn(const std::string& program, const std::vector<gid_t>& groups) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(120);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // Nothing of the test's environment (sanitizer settings among it) goes along.
        const char* env[] = {"PATH=/usr/bin:/bin", nullptr};
        execle(program.c_str(), program.c_str(), "--version", static_cast<char*>(nullptr), env);
        _exit(errno == EACCES ? 126 : 127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(Install, PlainByDefault) {
    Install install({});
    ASSERT_EQ(install.result.status, 0) << install.result.err;
    struct stat st = statOf(install.program());
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, geteuid());
    std::string manual = install.dest.root() + "/usr/local/share/man/man1/diskpie.1";
    EXPECT_GT(statOf(manual).st_size, 0);
    // The desktop entry and icon come with the screens; a build without them
    // installs the program alone.
    for (const char* file : {"/usr/local/share/applications/diskpie.desktop",
                             "/usr/local/share/icons/hicolor/scalable/apps/diskpie.svg"}) {
        std::string path = install.dest.root() + file;
        struct stat entry {};
        if (DISKPIE_WITH_SCREENS) {
            EXPECT_EQ(stat(path.c_str(), &entry), 0) << path;
            EXPECT_GT(entry.st_size, 0) << path;
        } else {
            EXPECT_NE(stat(path.c_str(), &entry), 0) << path;
        }
    }
}

TEST(Install, SetUserIdRootForOneGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can install a program owned by root";
    struct Case {
        std::vector<std::string> definitions;
        const char* group;
    };
    const Case cases[] = {
        {{"-DDISKPIE_INSTALL_SETUID=ON"}, "sudo"}, // the configured default group
        {{"-DDISKPIE_INSTALL_SETUID=ON", "-DDISKPIE_INSTALL_GROUP=adm"}, "adm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        struct group* g = getgrnam(c.group);
        if (!g) {
            ADD_FAILURE() << "this machine has no group " << c.group;
            continue;
        }
        gid_t gid = g->gr_gid;
        Install install(c.definitions);
        ASSERT_EQ(install.result.status, 0) << install.result.err;
        struct stat st = statOf(install.program());
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, gid);
        EXPECT_EQ(st.st_mode & 07777, 04750u);
        // A member of the group starts it; anyone else cannot.
        EXPECT_EQ(runAsNobodyIn(install.program(), {gid}), 0);
        EXPECT_EQ(runAsNobodyIn(install.program(), {}), 126);
    }
}

TEST(Install, UnknownGroupFailsAndSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can install a program owned by root";
    Install install({"-DDISKPIE_INSTALL_SETUID=ON", "-DDISKPIE_INSTALL_GROUP=diskpie-no-such-group"});
    EXPECT_NE(install.result.status, 0);
    EXPECT_NE(install.result.err.find("cannot make"), std::string::npos) << install.result.err;
    EXPECT_NE(install.result.err.find("root:diskpie-no-such-group"), std::string::npos) << install.result.err;
    // Nothing set-user-ID is left behind.
    EXPECT_EQ(statOf(install.program()).st_mode & 04000, 0u);
}

// The manual page names every option of --help and formats without a warning.
TEST(Install, ManualPageNamesEveryOption) {
    Install install({});
    ASSERT_EQ(install.result.status, 0) << install.result.err;
    std::string path = install.dest.root() + "/usr/local/share/man/man1/diskpie.1";
    ProgramResult source = runProgram({"/bin/cat", path});
    ASSERT_EQ(source.status, 0);
    std::string text = source.out;
    for (size_t at; (at = text.find("\\-")) != std::string::npos;)
        text.replace(at, 2, "-");
    ProgramResult help = runDiskpie({"--help"});
    size_t options = 0;
    for (size_t at = help.out.find("  --"); at != std::string::npos; at = help.out.find("  --", at + 1)) {
        size_t end = help.out.find_first_of(" =\n", at + 2);
        std::string option = help.out.substr(at + 2, end - at - 2);
        EXPECT_NE(text.find(option), std::string::npos) << option;
        ++options;
    }
    EXPECT_GE(options, 10u);
    if (access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "no groff";
    ProgramResult formatted = runProgram({"/usr/bin/groff", "-man", "-ww", "-z", "-Tutf8", path});
    EXPECT_EQ(formatted.status, 0);
    EXPECT_EQ(formatted.err, "");
}
