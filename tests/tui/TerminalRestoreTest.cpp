// Every way out of the terminal browser that can be caught leaves the
// terminal as it found it: its modes, the normal screen, a visible cursor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

// diskpie --tui on a pseudo-terminal whose other end the test holds: it
// reads everything the program writes and can check the terminal's modes
// after the program has gone.
class PseudoTerminal {
public:
    // diskpie with the arguments (--tui by default), no display named.
    explicit PseudoTerminal(const std::string& root, const char* mode = "--tui",
                            const char* term = "xterm-256color") {
        winsize size{24, 80, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        tcgetattr(slave_, &before_);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            close(master_);
            close(slave_);
            std::string termVariable = std::string("TERM=") + term;
            const char* env[] = {termVariable.c_str(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin", nullptr};
            if (*mode)
                execle(DISKPIE_BINARY, DISKPIE_BINARY, mode, "--root", root.c_str(), nullptr, env);
            else
                execle(DISKPIE_BINARY, DISKPIE_BINARY, "--root", root.c_str(), nullptr, env);
            _exit(127);
        }
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!stop_) {
                pollfd fd{master_, POLLIN, 0};
                if (poll(&fd, 1, 20) <= 0) continue;
                ssize_t n = read(master_, buffer, sizeof buffer);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                output_.append(buffer, size_t(n));
            }
        });
    }
    ~PseudoTerminal() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        close(master_);
        close(slave_);
    }

    bool started() const { return pid_ > 0; }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool waitFor(const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    void signal(int s) { kill(pid_, s); }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last output read
        return status;
    }
    const termios& before() const { return before_; }
    termios now() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

private:
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool waited_ = false;
    termios before_{};
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

struct WayOut {
    const char* name;
    int signal; // 0: the q key
};

class TerminalRestoreTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(TerminalRestoreTest, LeavesTheTerminalAsItWas) {
    TempTree tree;
    tree.file("/private/var/mobile/a", 1000);
    PseudoTerminal pty(tree.root());
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.waitFor("used out of")) << pty.output();
    // In the browser the terminal takes keys one by one, unechoed.
    EXPECT_EQ(pty.now().c_lflag & (ICANON | ECHO), 0u);

    if (GetParam().signal == 0)
        pty.type("q");
    else
        pty.signal(GetParam().signal);
    int status = pty.wait();
    if (GetParam().signal == 0) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    }

    termios after = pty.now();
    const termios& before = pty.before();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // Back on the normal screen, the cursor shown, after the last drawing.
    std::string out = pty.output();
    size_t entered = out.rfind("\x1b[?1049h");
    ASSERT_NE(entered, std::string::npos);
    EXPECT_NE(out.find("\x1b[?1049l", entered), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25h", entered), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalRestoreTest,
                         ::testing::Values(WayOut{"Quit", 0}, WayOut{"Interrupt", SIGINT},
                                           WayOut{"Terminate", SIGTERM}, WayOut{"HangUp", SIGHUP}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Without a display, a terminal gets the browser (the report stays for pipes
// and files, which the command-line tests check, and for a terminal that
// cannot move its cursor).
TEST(TerminalDefaultTest, OpensOnATerminalWithoutADisplay) {
    TempTree tree;
    tree.file("/private/var/mobile/a", 1000);
    PseudoTerminal pty(tree.root(), "");
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.waitFor("scanned in")) << pty.output();
    pty.type("q");
    int status = pty.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminalDefaultTest, TuiWithoutATerminalSaysSo) {
    TempTree tree;
    ProgramResult r = runDiskpie({"--tui", "--root", tree.root()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("needs a terminal"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(TerminalDefaultTest, ADumbTerminalGetsTheReport) {
    TempTree tree;
    tree.file("/private/var/mobile/a", 1000);
    PseudoTerminal pty(tree.root(), "", "dumb");
    ASSERT_TRUE(pty.started());
    int status = pty.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(pty.output().find("used out of"), std::string::npos) << pty.output();
    EXPECT_EQ(pty.output().find("\x1b["), std::string::npos) << pty.output();
}

} // namespace
