// The terminal browser: scans the device with a progress line, then shows
// one node's children at a time, as the window's screens do, in a curses
// screen driven by the keyboard.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>

class ScanSession;

struct TerminalBrowserOptions {
    bool diskUsage = false; // sizes as the disk counts them
    // A saved scan's time (--load, its sessions giving its tree): nothing is
    // offered for deletion and the root's title line names the time.
    std::optional<std::time_t> savedScan;
};

// Makes the session of each scan (the first and every rescan); by default a
// ScanSession of "/" under the device root.
using ScanSessionMaker = std::function<std::shared_ptr<ScanSession>()>;

// Whether standard input and output are a terminal whose type can move the
// cursor (not "dumb", not unknown): where the browser can run.
bool terminalBrowserAvailable();

// Runs the browser on the terminal of standard input and output until the
// user quits; returns the exit status. A signal that ends the process
// (SIGINT, SIGTERM, SIGHUP) restores the terminal first.
int runTerminalBrowser(const TerminalBrowserOptions& options, ScanSessionMaker makeSession = {});
