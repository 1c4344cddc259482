// Runs the package tool without a shell: the command name is looked up on the
// search path and the arguments are passed as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Changes to a child's environment: (name, value) sets a variable, (name,
// nothing) removes it. The parent's environment is never touched.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How long a child started by openCommandPipe may run by default.
constexpr std::chrono::milliseconds kCommandDeadline{60000};

struct CommandOptions {
    EnvironmentChanges environment;
    // Standard error goes to /dev/null instead of joining the stream.
    bool discardErrors = false;
    // openCommandPipe: once the child has run this long, it and its process
    // group are killed (logged), and the stream ends with what was written.
    // Zero: no deadline.
    std::chrono::milliseconds deadline = kCommandDeadline;
};

// A readable stream on the command's output and the child's process ID. On
// failure to make the pipe or the child, stream is null and pid is -1.
struct CommandStream {
    FILE* stream = nullptr;
    pid_t pid = -1;
};

// Starts the command, in a process group of its own, with standard input
// /dev/null and its standard output and standard error joined into the
// returned stream. The caller hands the stream and pid to closeCommandPipe
// exactly once.
CommandStream openCommandPipe(const char* command, char* const argv[]);
CommandStream openCommandPipe(const char* command, char* const argv[], const CommandOptions& options);

// Closes the stream, waits for the child and returns its raw wait status (256
// for a command that could not be started; killed by SIGKILL when it ran past
// its deadline). Without a child (pid <= 0) it waits for nothing and returns
// 256.
int closeCommandPipe(FILE* stream, pid_t pid);

// An argument vector for the calls above, owning its texts.
class ArgumentVector {
public:
    explicit ArgumentVector(std::vector<std::string> args);
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;
    char* const* argv() const { return pointers_.data(); }
    const std::vector<std::string>& arguments() const { return args_; }

private:
    std::vector<std::string> args_;
    std::vector<char*> pointers_;
};
