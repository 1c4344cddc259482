// Runs a program to completion without a shell, for the package tool: its
// standard input is /dev/null, its standard output and error go into a pipe
// that the caller drains onto a descriptor of its own (control characters
// escaped, so a name from the device tree cannot drive the terminal), its
// signal dispositions are the defaults, and optionally it runs as another
// user and with the default resource limits instead of the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace process {

// The search path for a process that started set-user-ID, and for every
// command run as root.
extern const char* const kTrustedPath;

struct ChildIdentity {
    uid_t uid;
    gid_t gid; // the only group: no supplementary groups are kept
};

struct ChildRunOptions {
    // The child's whole environment, "NAME=value" each.
    std::vector<std::string> environment;
    // Run as this user instead of the caller's identity (needs root).
    std::optional<ChildIdentity> identity;
    // The default resource limits (file size, processor time, memory,
    // descriptors, stack, no core files) instead of the caller's, raised
    // where the caller may.
    bool defaultLimits = false;
    // Where the escaped output goes; -1 discards it.
    int outputFd = 2;
};

struct ChildRun {
    bool started = false; // false: the program was not found or no child was made
    int status = 0;       // the wait status, when started
    // True only for an exit with status 0: a signal death is a failure.
    bool succeeded() const;
    // "exited with status N", "was ended by signal N (NAME)", "could not be started".
    std::string outcome() const;
};

// The program at its path, or found along searchPath ("a:b:c"; empty
// components are not searched); empty when there is none.
std::string findProgram(std::string_view name, std::string_view searchPath);

ChildRun runChild(const std::string& program, const std::vector<std::string>& argv,
                  const ChildRunOptions& options);

// Text for a terminal: bytes that start no valid UTF-8 sequence, C0 and C1
// control characters other than newline and tab, DEL and the bidirectional
// embedding, override and isolate characters are written as \xNN or \uNNNN.
// A sequence cut off at the end is left in `rest` for the next piece.
std::string escapeControls(std::string_view text, std::string* rest = nullptr);

} // namespace process
