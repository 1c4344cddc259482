// The terminal as the browser uses it: a curses screen on the controlling
// terminal, colour pairs by colour, and every way out restoring the
// terminal as it was.
//
// While the screen is up, standard output and standard error go to a
// temporary file, so nothing a library or a child process writes (log
// lines, dpkg's progress) lands on the screen; once the terminal is restored
// that text is written to standard error.
#pragma once

#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "tui/TerminalColors.h"

// True when standard input and output are a terminal of a type with cursor
// addressing.
bool terminalCanBrowse();

class Terminal {
public:
    // Throws std::runtime_error when the terminal cannot be set up.
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Restores the terminal and the standard streams; later calls do nothing.
    void restore();

    // Readable once SIGINT, SIGTERM or SIGHUP has arrived; the signal is
    // then pendingSignal(). SIGWINCH reaches the key reader as KEY_RESIZE.
    int signalFd() const;
    int pendingSignal() const;
    // Restores the terminal and ends the process by the signal, as its
    // default action would have.
    [[noreturn]] void dieOfSignal(int signal);

    ColorDepth colorDepth() const { return depth_; }
    // Whether the locale's characters include box drawing and blocks.
    bool unicode() const { return unicode_; }
    // The attribute of text in the colour on the default background; 0 (no
    // colour) without colours or when the pairs run out.
    int colorAttribute(Rgb color);

private:
    bool active_ = false;
    FILE* out_ = nullptr; // the terminal, for curses
    int savedOut_ = -1, savedErr_ = -1, captured_ = -1;
    ColorDepth depth_ = ColorDepth::None;
    bool unicode_ = true;
    std::map<int, int> pairs_; // terminal colour -> pair
    struct sigaction oldActions_[3];
};
