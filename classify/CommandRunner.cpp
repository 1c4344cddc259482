#include "classify/CommandRunner.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "platform/foundation/Log.h"

extern char** environ;

ArgumentVector::ArgumentVector(std::vector<std::string> args) : args_(std::move(args)) {
    pointers_.reserve(args_.size() + 1);
    for (auto& a : args_)
        pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
}

namespace {

// Everything the child needs, made before fork: after fork in a process with
// other threads the child may only make async-signal-safe calls.
struct ChildPlan {
    std::string program; // empty: the command was not found
    std::vector<std::string> environment;
    std::vector<char*> envp;
    int closeLimit = 0;
};

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The command as execvp would find it: a name with a "/" is used as it is,
// any other is looked up along PATH. Empty PATH components (the current
// directory) are not searched.
std::string resolveCommand(const char* command, const std::vector<std::string>& environment) {
    if (!command || !*command) return {};
    std::string_view name(command);
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::string_view searchPath = "/bin:/usr/bin";
    for (const auto& entry : environment) {
        if (std::string_view(entry).starts_with("PATH=")) {
            searchPath = std::string_view(entry).substr(5);
            break;
        }
    }
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) end = searchPath.size();
        std::string_view dir = searchPath.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

ChildPlan makePlan(const char* command, const CommandOptions& options) {
    ChildPlan plan;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool changed = false;
        for (const auto& [name, value] : options.environment) {
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
                changed = true;
                break;
            }
        }
        if (!changed) plan.environment.emplace_back(entry);
    }
    for (const auto& [name, value] : options.environment)
        if (value) plan.environment.push_back(name + "=" + *value);
    plan.program = resolveCommand(command, plan.environment);
    for (auto& e : plan.environment)
        plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    long limit = sysconf(_SC_OPEN_MAX);
    plan.closeLimit = limit > 0 && limit < (1 << 20) ? static_cast<int>(limit) : (1 << 20);
    return plan;
}

// In the child only: async-signal-safe calls from here to exec.
[[noreturn]] void execChild(const ChildPlan& plan, char* const argv[]) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < plan.closeLimit; ++fd)
            close(fd);
    if (!plan.program.empty()) execve(plan.program.c_str(), argv, plan.envp.data());
    _exit(1);
}

int waitForChild(pid_t pid, int* status) {
    for (;;) {
        pid_t r = waitpid(pid, status, 0);
        if (r == pid) return 0;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

// Kills a child and its process group once its deadline has passed. The child
// is reaped only after the watchdog is disarmed, so its process ID and group
// cannot have been reused when they are signalled.
class Watchdog {
public:
    Watchdog(pid_t pid, std::string command, std::chrono::milliseconds deadline)
        : pid_(pid), command_(std::move(command)), deadline_(deadline), thread_([this] { watch(); }) {}
    ~Watchdog() { disarm(); }
    void disarm() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, deadline_, [this] { return disarmed_; })) return;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        auto ms = deadline_.count();
        foundation::NSLog("Command %@ ran longer than %@ and was stopped", command_,
                          ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    }

    pid_t pid_;
    std::string command_;
    std::chrono::milliseconds deadline_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    std::thread thread_; // last: starts once the rest is made
};

std::mutex& watchdogMutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<pid_t, std::unique_ptr<Watchdog>>& watchdogs() {
    static std::unordered_map<pid_t, std::unique_ptr<Watchdog>> map;
    return map;
}

// The command line as the log shows it.
std::string commandLine(char* const argv[]) {
    std::string line;
    for (size_t i = 0; argv[i]; ++i) {
        if (i) line += ' ';
        line += argv[i];
    }
    return line;
}

// A descriptor above 2, so that putting it on 1 or 2 in the child always
// makes a new descriptor without close-on-exec.
int aboveStandard(int fd) {
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

} // namespace

CommandStream openCommandPipe(const char* command, char* const argv[]) {
    return openCommandPipe(command, argv, CommandOptions{});
}

CommandStream openCommandPipe(const char* command, char* const argv[], const CommandOptions& options) {
    ChildPlan plan = makePlan(command, options);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    int readEnd = aboveStandard(fds[0]);
    int writeEnd = aboveStandard(fds[1]);
    int errorEnd = writeEnd;
    if (options.discardErrors && writeEnd >= 0)
        errorEnd = aboveStandard(open("/dev/null", O_WRONLY | O_CLOEXEC));
    auto closeAll = [&] {
        if (readEnd >= 0) close(readEnd);
        if (writeEnd >= 0) close(writeEnd);
        if (errorEnd >= 0 && errorEnd != writeEnd) close(errorEnd);
    };
    if (readEnd < 0 || writeEnd < 0 || errorEnd < 0) {
        closeAll();
        return {};
    }
    pid_t pid = fork();
    if (pid < 0) {
        closeAll();
        return {};
    }
    if (pid == 0) {
        setpgid(0, 0);
        // Standard input is /dev/null: a child never reads the caller's.
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || (in != STDIN_FILENO && dup2(in, STDIN_FILENO) < 0)) _exit(1);
        if (dup2(writeEnd, STDOUT_FILENO) < 0 || dup2(errorEnd, STDERR_FILENO) < 0) _exit(1);
        execChild(plan, argv); // closes both pipe ends with every other descriptor above 2
    }
    setpgid(pid, pid); // also here, so the group exists whichever runs first
    if (options.deadline.count() > 0) {
        std::lock_guard lock(watchdogMutex());
        watchdogs()[pid] = std::make_unique<Watchdog>(pid, commandLine(argv), options.deadline);
    }
    close(writeEnd);
    if (errorEnd != writeEnd) close(errorEnd);
    FILE* stream = fdopen(readEnd, "r");
    if (!stream) {
        close(readEnd);
        closeCommandPipe(nullptr, pid);
        return {};
    }
    return {stream, pid};
}

int closeCommandPipe(FILE* stream, pid_t pid) {
    if (stream) fclose(stream);
    if (pid <= 0) return 256;
    std::unique_ptr<Watchdog> watchdog;
    {
        std::lock_guard lock(watchdogMutex());
        if (auto it = watchdogs().find(pid); it != watchdogs().end()) {
            watchdog = std::move(it->second);
            watchdogs().erase(it);
        }
    }
    if (watchdog) {
        // Waits for the end without reaping, while the deadline still holds.
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        watchdog->disarm();
    }
    int status = 0;
    if (waitForChild(pid, &status) != 0) return 256;
    return status;
}
