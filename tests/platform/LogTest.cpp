// The system log's format strings and the capture hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/Log.h"
#include "support/LogCapture.h"

namespace {

TEST(Log, FormatFillsEachPlaceholderInTurn) {
    using foundation::formatString;
    EXPECT_EQ(
        formatString("%@ raised for file %@ while using classifier %d", "Boom", std::string("/a b/c"), 7),
        "Boom raised for file /a b/c while using classifier 7");
    EXPECT_EQ(formatString("Failed to get node for %@!", "/x"), "Failed to get node for /x!");
    EXPECT_EQ(formatString("%s has %lu files", "dir", 42ul), "dir has 42 files");
    EXPECT_EQ(formatString("%d%%", -5), "-5%");
    EXPECT_EQ(formatString("no placeholders"), "no placeholders");
    // An argument is inserted as it is, even when it looks like a placeholder.
    EXPECT_EQ(formatString("%@ and %@", "%@", "x"), "%@ and x");
    // Missing arguments give empty text; unknown sequences stay as they are.
    EXPECT_EQ(formatString("a %@ b %@", "1"), "a 1 b ");
    EXPECT_EQ(formatString("100%x %@", "y"), "100%x y");
    EXPECT_EQ(formatString("trailing %", "y"), "trailing %");
    EXPECT_EQ(formatString("%s", static_cast<const char*>(nullptr)), "(null)");
}

TEST(Log, CaptureReceivesEachLineOnce) {
    {
        LogCapture log;
        foundation::NSLog("%@ used out of %@", "1 kB", "2 kB");
        foundation::NSLog("Failed resolving %s", "/x");
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"1 kB used out of 2 kB", "Failed resolving /x"}));
    }
    // Once the capture is gone, lines go to the system log again (and no
    // longer to the old hook).
    LogCapture second;
    foundation::NSLog("after");
    EXPECT_EQ(second.lines(), std::vector<std::string>{"after"});
}

// On a terminal, a line's control characters are written escaped.
TEST(Log, TerminalGetsControlCharactersEscaped) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(2);
        foundation::logLine("dpkg: directory '/usr/share/\x1b]0;PWNED\x07\x1b[2J' not empty");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text;
    char buffer[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(master);
    EXPECT_NE(text.find("diskpie: dpkg: directory '/usr/share/\\x1b]0;PWNED\\x07\\x1b[2J' not empty"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

} // namespace
