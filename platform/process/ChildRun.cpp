#include "platform/process/ChildRun.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace process {

const char* const kTrustedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool ChildRun::succeeded() const {
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ChildRun::outcome() const {
    if (!started) return "could not be started";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return "was ended by signal " + std::to_string(WTERMSIG(status)) +
               (name ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "ended with wait status " + std::to_string(status);
}

std::string findProgram(std::string_view name, std::string_view searchPath) {
    auto executable = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos)
        return executable(std::string(name)) ? std::string(name) : "";
    for (size_t start = 0; start <= searchPath.size();) {
        size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) end = searchPath.size();
        if (end > start) {
            std::string candidate(searchPath.substr(start, end - start));
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            if (executable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

namespace {

// Length of the valid UTF-8 sequence at text[i]; 0 when none starts there,
// -1 when the text ends inside one that may still be valid.
int sequenceLength(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return 1;
    int length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0) return 0;
    for (int k = 1; k < length; ++k) {
        if (i + k >= text.size()) return -1;
        unsigned char c = byte(i + k);
        unsigned char low = 0x80, high = 0xBF;
        if (k == 1 && b == 0xE0) low = 0xA0;  // overlong
        if (k == 1 && b == 0xED) high = 0x9F; // surrogates
        if (k == 1 && b == 0xF0) low = 0x90;  // overlong
        if (k == 1 && b == 0xF4) high = 0x8F; // above U+10FFFF
        if (c < low || c > high) return 0;
    }
    return length;
}

uint32_t codePoint(std::string_view s) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
    if (s.size() == 1) return b(0);
    if (s.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (s.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

bool mustEscape(uint32_t c) {
    if (c == '\n' || c == '\t') return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void writeAll(int fd, std::string_view text) {
    while (fd >= 0 && !text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // a closed or failing stream loses the text, not the run
        text.remove_prefix(static_cast<size_t>(n));
    }
}

struct Limit {
    int resource;
    rlim_t soft;
    rlim_t hard;
};
const Limit kDefaultLimits[] = {
    {RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_DATA, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_CORE, 0, 0},
    {RLIMIT_STACK, rlim_t{8} << 20, RLIM_INFINITY},
    {RLIMIT_NOFILE, 1024, 524288},
};

// In the child only: async-signal-safe calls from here to exec.
[[noreturn]] void execChild(const char* program, char* const argv[], char* const envp[], int output,
                            const ChildRunOptions& options) {
    for (int s = 1; s < NSIG; ++s)
        signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || (in != 0 && dup2(in, 0) < 0) || dup2(output, 1) < 0 || dup2(output, 2) < 0) _exit(127);
    if (options.defaultLimits) {
        for (const Limit& l : kDefaultLimits) {
            struct rlimit wanted {
                l.soft, l.hard
            };
            if (setrlimit(l.resource, &wanted) == 0) continue;
            // Not allowed to raise the hard limit: as far as it goes.
            struct rlimit now {};
            if (getrlimit(l.resource, &now) != 0) continue;
            wanted.rlim_max = now.rlim_max;
            if (wanted.rlim_cur > now.rlim_max) wanted.rlim_cur = now.rlim_max;
            setrlimit(l.resource, &wanted);
        }
    }
    if (options.identity) {
        gid_t gid = options.identity->gid;
        uid_t uid = options.identity->uid;
        // The raw calls change this thread alone, which is all the child has.
        if (syscall(SYS_setgroups, 1, &gid) != 0 || syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            syscall(SYS_setresuid, uid, uid, uid) != 0)
            _exit(127);
    }
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < 65536; ++fd)
            close(fd);
    execve(program, argv, envp);
    _exit(127);
}

} // namespace

std::string escapeControls(std::string_view text, std::string* rest) {
    std::string out;
    out.reserve(text.size());
    char code[12];
    for (size_t i = 0; i < text.size();) {
        int length = sequenceLength(text, i);
        if (length < 0 && rest) {
            rest->assign(text.substr(i));
            return out;
        }
        if (length <= 0) {
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += code;
            ++i;
            continue;
        }
        std::string_view piece = text.substr(i, static_cast<size_t>(length));
        uint32_t c = codePoint(piece);
        if (!mustEscape(c)) {
            out += piece;
        } else {
            std::snprintf(code, sizeof code, c < 0x80 ? "\\x%02x" : "\\u%04x", c);
            out += code;
        }
        i += static_cast<size_t>(length);
    }
    if (rest) rest->clear();
    return out;
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& argv,
                  const ChildRunOptions& options) {
    ChildRun run;
    if (program.empty() || argv.empty()) return run;
    // Made before fork: the child of a process with other threads may only
    // make async-signal-safe calls.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : options.environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run;
    // Above 2, so that the child's dup2 onto 1 and 2 always makes descriptors
    // without close-on-exec (the caller's own 0 to 2 may be closed).
    for (int& fd : fds) {
        if (fd > 2) continue;
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    if (fds[0] < 0 || fds[1] < 0) {
        for (int fd : fds)
            if (fd >= 0) close(fd);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) execChild(program.c_str(), args.data(), envp.data(), fds[1], options);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return run;
    }
    // Drains until the child has ended and the pipe is empty; a process the
    // child left running with the pipe open does not hold the wait.
    std::string rest;
    bool ended = false;
    size_t afterEnd = 0; // bytes read once the child has ended: a bounded drain
    char buffer[16384];
    for (;;) {
        if (!ended) {
            pid_t r = waitpid(pid, &run.status, WNOHANG);
            ended = r == pid || (r < 0 && errno != EINTR);
        }
        struct pollfd p {
            fds[0], POLLIN, 0
        };
        int ready = poll(&p, 1, ended ? 0 : 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (ended) break;
            continue;
        }
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (ended && n > 0 && (afterEnd += static_cast<size_t>(n)) > (size_t{1} << 20)) break;
        if (n <= 0) {
            if (ended) break;
            // End of output: the child is about to end.
            while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
            }
            ended = true;
            break;
        }
        std::string piece = rest + std::string(buffer, static_cast<size_t>(n));
        writeAll(options.outputFd, escapeControls(piece, &rest));
    }
    if (!rest.empty()) writeAll(options.outputFd, escapeControls(rest));
    close(fds[0]);
    // The child's own exit code 127 before exec means it could not be started.
    run.started = true;
    return run;
}

} // namespace process
