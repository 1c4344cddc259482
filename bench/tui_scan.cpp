// The terminal browser against --json on one tree: the time from start to
// the finished screen (diskpie --tui on a pseudo-terminal, until its status
// line says "scanned in") against a whole --json run to /dev/null,
// interleaved round by round, warm cache; then the time each of a few keys
// takes to bring its screen (from the key to the frame's last byte) on the
// finished tree, and what quitting takes while scanning and after.
//
// usage: bench_tui_scan [--rounds N] DISKPIE TREE
//   TREE: a device tree, for example one made by bench_make_tree --device.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double timeJson(const std::string& diskpie, const std::string& tree) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(diskpie.c_str(), diskpie.c_str(), "--json", "--root", tree.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds(Clock::now() - start);
}

// diskpie --tui on a pseudo-terminal of 120 x 40.
class Tui {
public:
    Tui(const std::string& diskpie, const std::string& tree) {
        winsize size{40, 120, 0, 0};
        start_ = Clock::now();
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            execl(diskpie.c_str(), diskpie.c_str(), "--tui", "--root", tree.c_str(), nullptr);
            _exit(127);
        }
    }
    ~Tui() {
        if (pid_ > 0) quit();
        close(master_);
    }
    // Seconds from q to the process's end.
    double quit() {
        auto sent = Clock::now();
        (void)!write(master_, "q", 1);
        while (readSome(1000)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return seconds(Clock::now() - sent);
    }
    // Seconds from the start until the output holds the text.
    double until(const char* text) {
        while (output_.find(text) == std::string::npos)
            if (!readSome(-1)) break;
        return seconds(Clock::now() - start_);
    }
    // Seconds from the key to the last byte of what it draws: the first
    // within 5 s, the output then idle for 150 ms (a find draws "Finding"
    // first and its matches when they come).
    double key(const char* keys) {
        drainFor(std::chrono::milliseconds(150));
        auto sent = Clock::now();
        (void)!write(master_, keys, std::strlen(keys));
        Clock::time_point last = sent;
        if (readSome(5000)) last = Clock::now();
        while (readSome(150))
            last = Clock::now();
        return seconds(last - sent);
    }

private:
    bool readSome(int timeoutMs) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0) return false;
        char buffer[65536];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, size_t(n));
        return true;
    }
    void drainFor(std::chrono::milliseconds quiet) {
        while (readSome(int(quiet.count()))) {
        }
    }
    int master_ = -1;
    pid_t pid_ = -1;
    Clock::time_point start_;
    std::string output_;
};

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench_tui_scan [--rounds N] DISKPIE TREE\n");
        return 2;
    }
    const std::string& diskpie = args[0];
    const std::string& tree = args[1];
    timeJson(diskpie, tree); // warm the cache
    std::vector<double> json, tui;
    for (int r = 0; r < rounds; ++r) {
        json.push_back(timeJson(diskpie, tree));
        Tui t(diskpie, tree);
        tui.push_back(t.until("scanned in"));
    }
    std::printf("| run | median of %d (s) |\n|---|---|\n", rounds);
    std::printf("| --json to /dev/null, whole run | %.3f |\n", median(json));
    std::printf("| --tui, start to the finished screen | %.3f |\n", median(tui));
    std::printf("| ratio --tui / --json | %.2f |\n", median(tui) / median(json));
    // Quitting while the scan runs (150 ms in), and once it has finished.
    std::vector<double> quitScanning, quitDone;
    for (int r = 0; r < rounds; ++r) {
        Tui scanning(diskpie, tree);
        scanning.until("Scanning");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        quitScanning.push_back(scanning.quit());
        Tui done(diskpie, tree);
        done.until("scanned in");
        quitDone.push_back(done.quit());
    }
    std::printf("| q while scanning, to the end of the process | %.3f |\n", median(quitScanning));
    std::printf("| q on the finished tree, to the end of the process | %.3f |\n\n", median(quitDone));

    // Keys on the finished tree (as xterm sends them in keypad mode): the
    // largest row and its largest, the last row and the first, back, a
    // find of every name holding "a", its end.
    struct Key {
        const char* name;
        const char* keys;
    };
    const Key keys[] = {{"Return (open the largest row)", "\r"},
                        {"Return (open its largest row)", "\r"},
                        {"End", "\x1bOF"},
                        {"Home", "\x1bOH"},
                        {"Down", "\x1bOB"},
                        {"Backspace (back)", "\x7f"},
                        {"/ then a (find)", "/a"},
                        {"Escape", "\x1b"}};
    std::vector<std::vector<double>> times(std::size(keys));
    for (int r = 0; r < rounds; ++r) {
        Tui t(diskpie, tree);
        t.until("scanned in");
        for (size_t k = 0; k < std::size(keys); ++k)
            times[k].push_back(t.key(keys[k].keys));
    }
    std::printf("| key | median of %d, to the frame's last byte (ms) |\n|---|---|\n", rounds);
    for (size_t k = 0; k < std::size(keys); ++k)
        std::printf("| %s | %.1f |\n", keys[k].name, 1000 * median(times[k]));
    return 0;
}
