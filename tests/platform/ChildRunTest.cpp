// The package tool's runs: a signal death is a failure, the child's standard
// streams are its own (input /dev/null, output drained by the caller and
// escaped), and root's child gets the default limits and a whole identity.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process/ChildRun.h"
#include "support/TempTree.h"

namespace {

using process::ChildRun;
using process::ChildRunOptions;

struct Output {
    ChildRun run;
    std::string text;
};

// Runs sh -c script with its escaped output caught in a pipe (small output
// only: the pipe is read once the run has ended).
Output runScript(const std::string& script, ChildRunOptions options = {}) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    options.outputFd = fds[1];
    if (options.environment.empty()) options.environment = {"PATH=/usr/bin:/bin"};
    Output out;
    out.run = process::runChild(process::findProgram("sh", "/usr/bin:/bin"), {"sh", "-c", script}, options);
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

TEST(ChildRun, OnlyAnExitWithStatusZeroSucceeds) {
    struct Case {
        const char* script;
        bool succeeded;
        const char* outcome;
    } cases[] = {
        {"exit 0", true, "exited with status 0"},
        {"exit 3", false, "exited with status 3"},
        {"kill -TERM $$", false, "was ended by signal 15 (SIGTERM)"},
        {"kill -KILL $$", false, "was ended by signal 9 (SIGKILL)"},
        // A file size limit of 0: the write is a SIGXFSZ death.
        {"ulimit -f 0; echo x > file", false, "was ended by signal 25 (SIGXFSZ)"},
    };
    for (const auto& c : cases) {
        TempTree cwd;
        std::string script = std::string("cd ") + cwd.root() + " && " + c.script;
        Output out = runScript(script);
        EXPECT_TRUE(out.run.started) << c.script;
        EXPECT_EQ(out.run.succeeded(), c.succeeded) << c.script;
        EXPECT_EQ(out.run.outcome(), c.outcome) << c.script;
    }
    ChildRun none = process::runChild(process::findProgram("diskpie-no-such-command", "/usr/bin:/bin"),
                                      {"diskpie-no-such-command"}, {});
    EXPECT_FALSE(none.started);
    EXPECT_FALSE(none.succeeded());
    EXPECT_EQ(none.outcome(), "could not be started");
}

// Standard input is /dev/null and no other descriptor of the caller's reaches
// the child; standard output and error both come to the caller, whatever the
// caller's own streams are.
TEST(ChildRun, StreamsAreTheChildsOwn) {
    int kept = open("/dev/null", O_RDONLY);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(dup2(kept, 57), 57);
    close(kept);
    Output out =
        runScript("readlink /proc/$$/fd/0; test -e /proc/$$/fd/57 && echo leaked; echo out; echo err >&2");
    close(57);
    EXPECT_TRUE(out.run.succeeded());
    EXPECT_EQ(out.text, "/dev/null\nout\nerr\n");

    // A grandchild that keeps the pipe open does not hold the run.
    auto start = std::chrono::steady_clock::now();
    out = runScript("sleep 30 & echo started");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(out.run.succeeded());
    EXPECT_EQ(out.text, "started\n");
}

TEST(ChildRun, ControlCharactersAreEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text\nand a tab\t\n", "plain text\nand a tab\t\n"},
        {"directory '/usr/share/\x1b]0;PWNED-TITLE\x07\x1b[2J' not empty",
         "directory '/usr/share/\\x1b]0;PWNED-TITLE\\x07\\x1b[2J' not empty"},
        {"carriage\rreturn, delete\x7f", "carriage\\x0dreturn, delete\\x7f"},
        {"C1 \xc2\x9b"
         "31m and a lone \x9b byte",
         "C1 \\u009b31m and a lone \\x9b byte"},
        {"override \xe2\x80\xae"
         "txt.exe, isolate \xe2\x81\xa6",
         "override \\u202etxt.exe, isolate \\u2066"},
        {"caf\xc3\xa9 \xf0\x9f\x93\xb1", "caf\xc3\xa9 \xf0\x9f\x93\xb1"},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(process::escapeControls(c.text), c.shown) << c.text;
    // A sequence cut between two reads is kept for the next one.
    std::string rest;
    EXPECT_EQ(process::escapeControls("caf\xc3", &rest), "caf");
    EXPECT_EQ(rest, "\xc3");
    EXPECT_EQ(process::escapeControls(rest + "\xa9", &rest), "\xc3\xa9");
    EXPECT_EQ(rest, "");
    // The same through a child's output.
    Output out = runScript("printf 'a\\033[2Jb\\n'");
    EXPECT_EQ(out.text, "a\\x1b[2Jb\n");
}

// Run as root: the default limits, not the caller's, and the identity given
// on every user and group ID.
TEST(ChildRun, RootsChildGetsDefaultLimitsAndAWholeIdentity) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to raise limits and change IDs";
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit none {
            0, RLIM_INFINITY
        };
        if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(2);
        signal(SIGXFSZ, SIG_IGN);
        TempTree cwd;
        ChildRunOptions options;
        options.defaultLimits = true;
        Output reset = runScript(std::string("cd ") + cwd.root() + " && echo x > file && ulimit -f", options);
        Output kept = runScript("ulimit -f");
        options.identity = process::ChildIdentity{65534, 65534};
        Output nobody = runScript("grep -E '^(Uid|Gid|Groups):' /proc/$$/status", options);
        bool ok = reset.run.succeeded() && reset.text == "unlimited\n" && kept.text == "0\n" &&
                  nobody.text == "Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\n"
                                 "Groups:\t65534 \n";
        if (!ok)
            fprintf(stderr, "reset '%s' (%s), kept '%s', nobody '%s'\n", reset.text.c_str(),
                    reset.run.outcome().c_str(), kept.text.c_str(), nobody.text.c_str());
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
