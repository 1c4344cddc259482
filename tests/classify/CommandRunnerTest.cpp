#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "classify/CommandRunner.h"
#include "support/LogCapture.h"

namespace {

std::string readAll(FILE* stream) {
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stream)) > 0)
        out.append(buf, n);
    return out;
}

struct Output {
    std::string text;
    int status;
};

Output runPipe(std::vector<std::string> args, const CommandOptions& options = {}) {
    ArgumentVector argv(std::move(args));
    CommandStream c = openCommandPipe(argv.arguments()[0].c_str(), argv.argv(), options);
    EXPECT_NE(c.stream, nullptr);
    EXPECT_GT(c.pid, 0);
    std::string text = c.stream ? readAll(c.stream) : "";
    return {text, closeCommandPipe(c.stream, c.pid)};
}

TEST(CommandRunnerTest, ExitCodesAndWaitStatuses) {
    struct Case {
        const char* script;
        int waitStatus;
    } cases[] = {{"exit 0", 0}, {"exit 3", 768}, {"exit 255", 255 * 256}};
    for (const auto& c : cases)
        EXPECT_EQ(runPipe({"sh", "-c", c.script}).status, c.waitStatus) << c.script;
    // Ended by a signal: the raw status says which signal.
    int status = runPipe({"sh", "-c", "kill -TERM $$"}).status;
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(CommandRunnerTest, CommandNotOnSearchPath) {
    Output out = runPipe({"diskpie-no-such-command", "-x"});
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.status, 256);
    // A file that is not executable is passed over like a missing one.
    EXPECT_EQ(runPipe({"/etc/hostname"}).status, 256);
}

TEST(CommandRunnerTest, ArgumentsReachTheCommandUninterpreted) {
    Output out = runPipe({"printf", "%s|", "a b", "$HOME", "*", "`x`;y"});
    EXPECT_EQ(out.text, "a b|$HOME|*|`x`;y|");
    EXPECT_EQ(out.status, 0);
}

TEST(CommandRunnerTest, StandardErrorJoinsTheStream) {
    Output out = runPipe({"sh", "-c", "echo only-error >&2"});
    EXPECT_EQ(out.text, "only-error\n");
    out = runPipe({"sh", "-c", "echo out; echo err >&2; echo out2"});
    EXPECT_EQ(out.text, "out\nerr\nout2\n");
    // Discarded on request.
    CommandOptions quiet;
    quiet.discardErrors = true;
    out = runPipe({"sh", "-c", "echo out; echo err >&2"}, quiet);
    EXPECT_EQ(out.text, "out\n");
}

TEST(CommandRunnerTest, OutputLongerThanAPipeBuffer) {
    // 1 MiB, far more than the 64 KiB a pipe holds.
    Output out = runPipe({"head", "-c", "1048576", "/dev/zero"});
    EXPECT_EQ(out.text.size(), 1048576u);
    EXPECT_EQ(out.status, 0);
}

TEST(CommandRunnerTest, ChildEnvironmentChangedParentUntouched) {
    setenv("DISKPIE_TEST_KEEP", "kept", 1);
    setenv("LANGUAGE", "de", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    CommandOptions options;
    options.environment = {{"LC_ALL", "C"}, {"LANGUAGE", std::nullopt}};
    Output out = runPipe({"sh", "-c", "echo \"$LC_ALL|${LANGUAGE-unset}|$DISKPIE_TEST_KEEP\""}, options);
    EXPECT_EQ(out.text, "C|unset|kept\n");
    EXPECT_STREQ(getenv("LANGUAGE"), "de");
    EXPECT_STREQ(getenv("LC_ALL"), "de_DE.UTF-8");
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("DISKPIE_TEST_KEEP");
}

TEST(CommandRunnerTest, SearchPathOfTheChildEnvironmentIsUsed) {
    CommandOptions options;
    options.environment = {{"PATH", "/nonexistent"}};
    ArgumentVector argv({"sh", "-c", "exit 0"});
    CommandStream c = openCommandPipe("sh", argv.argv(), options);
    ASSERT_NE(c.stream, nullptr);
    EXPECT_EQ(readAll(c.stream), "");
    EXPECT_EQ(closeCommandPipe(c.stream, c.pid), 256);
}

TEST(CommandRunnerTest, NoDescriptorAboveTwoReachesTheChild) {
    // A descriptor without close-on-exec, as a database or pipe might be.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 57), 57);
    close(fd);
    const char* check = "test -e /proc/$$/fd/57 && exit 7; test -e /proc/$$/fd/2 || exit 8; exit 0";
    EXPECT_EQ(runPipe({"sh", "-c", check}).status, 0);
    // Standard input is never the caller's.
    EXPECT_EQ(runPipe({"readlink", "/proc/self/fd/0"}).text, "/dev/null\n");
    // The check itself sees an inherited descriptor.
    EXPECT_EQ(runPipe({"sh", "-c", "exec 9</dev/null; test -e /proc/$$/fd/9 && exit 7"}).status, 7 << 8);
    close(57);
}

// With no descriptor left, the pipe cannot be made: no stream, and closing it
// waits for no other child.
TEST(CommandRunnerTest, PipeFailureReportedAndWaitsForNoOtherChild) {
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        usleep(300 * 1000);
        _exit(42);
    }
    int next = fcntl(0, F_DUPFD, 0);
    ASSERT_GE(next, 0);
    close(next);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    ArgumentVector argv({"true"});
    CommandStream c = openCommandPipe("true", argv.argv());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(c.stream, nullptr);
    EXPECT_EQ(c.pid, -1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(closeCommandPipe(c.stream, c.pid), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other); // still ours to reap
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

} // namespace

namespace {

TEST(CommandRunnerDeadline, ChildAndItsGroupStoppedAtTheDeadlineWithWhatItWrote) {
    LogCapture log;
    CommandOptions options;
    options.deadline = std::chrono::milliseconds(300);
    // A grandchild holding the pipe open must not keep the stream from ending.
    auto started = std::chrono::steady_clock::now();
    Output out = runPipe({"sh", "-c", "echo first; sleep 30 & sleep 30"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(out.text, "first\n");
    ASSERT_TRUE(WIFSIGNALED(out.status));
    EXPECT_EQ(WTERMSIG(out.status), SIGKILL);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "Command sh -c echo first; sleep 30 & sleep 30 ran longer than 300 ms and was stopped");

    // A child that ends in time is left alone and nothing is logged.
    Output quick = runPipe({"sh", "-c", "echo done"}, options);
    EXPECT_EQ(quick.text, "done\n");
    EXPECT_EQ(quick.status, 0);
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace
