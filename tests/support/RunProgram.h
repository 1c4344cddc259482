// Runs the built diskpie program (or another command) in a child process and
// collects its exit status, standard output and standard error.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct ProgramResult {
    int status = -1; // exit status, or -1 when the child did not exit normally
    std::string out;
    std::string err;
};

struct RunOptions {
    // Environment variables set in the child (name, value).
    std::vector<std::pair<std::string, std::string>> env;
    // Environment variables removed in the child.
    std::vector<std::string> unsetEnv;
    // When the test runs as root: the child becomes this unprivileged user
    // (and group) before exec, so file permissions apply to it.
    bool asNobody = false;
    // When above 0: the child's limit of open file descriptors.
    unsigned long fileLimit = 0;
    // When above 0: the child's limit of address space in bytes (ulimit -v).
    unsigned long addressSpaceLimit = 0;
    // When set: the child's standard output goes to this file instead.
    std::string stdoutPath;
};

constexpr uid_t kNobody = 65534;

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// In a forked child: replaces it with the program named by args[0] (looked
// up in PATH when searchPath), or ends it with status 127.
[[noreturn]] inline void execArguments(const std::vector<std::string>& args, bool searchPath = false) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (searchPath)
        execvp(argv[0], argv.data());
    else
        execv(argv[0], argv.data());
    _exit(127);
}

inline ProgramResult runProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
    char outName[] = "/tmp/diskpie-out-XXXXXX";
    char errName[] = "/tmp/diskpie-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    ProgramResult result;
    if (outFd < 0 || errFd < 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        if (!options.stdoutPath.empty()) {
            int fd = open(options.stdoutPath.c_str(), O_WRONLY);
            if (fd < 0) _exit(124);
            dup2(fd, STDOUT_FILENO);
        } else {
            dup2(outFd, STDOUT_FILENO);
        }
        dup2(errFd, STDERR_FILENO);
        for (const auto& name : options.unsetEnv)
            unsetenv(name.c_str());
        for (const auto& [name, value] : options.env)
            setenv(name.c_str(), value.c_str(), 1);
        if (options.asNobody && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
        }
        if (options.fileLimit > 0) {
            struct rlimit lim = {options.fileLimit, options.fileLimit};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(125);
        }
        if (options.addressSpaceLimit > 0) {
            struct rlimit lim = {options.addressSpaceLimit, options.addressSpaceLimit};
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(125);
        }
        execArguments(args);
    }
    int wstatus = 0;
    if (pid > 0) {
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    }
    close(outFd);
    close(errFd);
    result.out = readWholeFile(outName);
    result.err = readWholeFile(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

// A copy of the built program that any user may run: the build folder may lie
// where an unprivileged user cannot reach it (a private home or temp folder).
inline const std::string& programForAnyUser() {
    struct Copy {
        std::string dir, path;
        Copy() {
            std::string tmpl = "/tmp/diskpie-program-XXXXXX";
            if (!mkdtemp(tmpl.data())) std::abort();
            dir = tmpl;
            chmod(dir.c_str(), 0755);
            path = dir + "/diskpie";
            std::ifstream in(DISKPIE_BINARY, std::ios::binary);
            std::ofstream(path, std::ios::binary) << in.rdbuf();
            chmod(path.c_str(), 0755);
        }
        ~Copy() {
            unlink(path.c_str());
            rmdir(dir.c_str());
        }
    };
    static Copy copy;
    return copy.path;
}

// The built program with the given arguments.
inline ProgramResult runDiskpie(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(),
                options.asNobody && geteuid() == 0 ? programForAnyUser() : std::string(DISKPIE_BINARY));
    return runProgram(args, options);
}
