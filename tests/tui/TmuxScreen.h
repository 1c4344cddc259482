// A program run in a terminal of its own: a detached tmux session on a
// private server, keys sent to it and the screen's text read back. The pane
// stays after the program ends, with its exit status written on it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/RunProgram.h"
#include "support/TempTree.h"

class TmuxScreen {
public:
    // The command runs with the environment given (TERM among it) in a
    // terminal of cols x rows.
    TmuxScreen(const std::vector<std::string>& command, const std::vector<std::string>& env, int cols = 100,
               int rows = 24) {
        socket_ = dir_.root() + "/tmux.sock";
        std::string conf = dir_.root() + "/tmux.conf";
        std::ofstream(conf) << "set -g status off\nset -g history-limit 0\n";
        // A shell around the program writes its exit status on the screen.
        std::vector<std::string> args = {"-f",          conf,
                                         "new-session", "-d",
                                         "-x",          std::to_string(cols),
                                         "-y",          std::to_string(rows),
                                         "--",          "/bin/sh",
                                         "-c",          "\"$@\"; echo \"exited with $?\"; exec sleep 3600",
                                         "sh",          "env"};
        args.insert(args.end(), env.begin(), env.end());
        args.insert(args.end(), command.begin(), command.end());
        started_ = tmux(args).status == 0;
    }
    ~TmuxScreen() { tmux({"kill-server"}); }
    TmuxScreen(const TmuxScreen&) = delete;
    TmuxScreen& operator=(const TmuxScreen&) = delete;

    bool started() const { return started_; }

    // The screen's text, one line per row; with escapes: its colours too.
    std::string text(bool escapes = false) {
        std::vector<std::string> args = {"capture-pane", "-p"};
        if (escapes) args.push_back("-e");
        return tmux(args).out;
    }
    // Waits until the screen shows the text; false after the timeout.
    bool waitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return waitUntil([&] { return text().find(needle) != std::string::npos; }, timeout);
    }
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return done();
    }

    // tmux key names: "Down", "Enter", "Escape", "BSpace", "F5", "q".
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"send-keys"};
        args.insert(args.end(), names.begin(), names.end());
        tmux(args);
    }
    void type(const std::string& literal) { tmux({"send-keys", "-l", literal}); }
    void resize(int cols, int rows) {
        tmux({"resize-window", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    }

    bool exited() { return text().find("exited with ") != std::string::npos; }
    // The program's exit status once it has exited (128 + N for signal N), else -1.
    int exitStatus() {
        std::string t = text();
        size_t at = t.find("exited with ");
        return at == std::string::npos ? -1 : std::atoi(t.c_str() + at + 12);
    }

private:
    ProgramResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/tmux", "-S", socket_});
        return runProgram(args);
    }

    TempTree dir_;
    std::string socket_;
    bool started_ = false;
};
