#include "tui/Terminal.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <exception>
#include <fcntl.h>
#include <langinfo.h>
#include <stdexcept>
#include <term.h>
#include <unistd.h>

namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t caughtSignal = 0;
Terminal* activeTerminal = nullptr;
std::terminate_handler previousTerminate = nullptr;

void onSignal(int signal) {
    int saved = errno;
    caughtSignal = signal;
    char byte = 1;
    (void)!write(signalPipe[1], &byte, 1);
    errno = saved;
}

// An exception no one caught still leaves the terminal usable.
[[noreturn]] void restoreThenTerminate() {
    if (activeTerminal) activeTerminal->restore();
    if (previousTerminate) previousTerminate();
    std::abort();
}

// Curses needs the locale's character set for wide characters; where the
// locale is plain C, the UTF-8 variant of it stands in.
bool useUtf8Locale() {
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
    std::setlocale(LC_CTYPE, "");
    return false;
}

// A terminal type's number of colours, or -1 when the type is unknown.
int colorsOfType(const std::string& type) {
    int error = 0;
    if (setupterm(type.c_str(), STDOUT_FILENO, &error) != OK) return -1;
    int colors = tigetnum(const_cast<char*>("colors"));
    del_curterm(cur_term);
    return colors;
}

// The terminal type to draw with: TERM, or where COLORTERM says the terminal
// takes 24-bit colours and TERM's entry knows only a table of them, the same
// type's direct-colour entry ("xterm-256color" -> "xterm-direct") when
// installed.
std::string terminalType() {
    const char* term = std::getenv("TERM");
    std::string type = term && *term ? term : "vt100";
    const char* colorTerm = std::getenv("COLORTERM");
    if (!colorTerm || (std::strcmp(colorTerm, "truecolor") != 0 && std::strcmp(colorTerm, "24bit") != 0))
        return type;
    if (colorsOfType(type) >= (1 << 24)) return type;
    std::string base = type.substr(0, type.find('-'));
    std::string direct = base + "-direct";
    return colorsOfType(direct) >= (1 << 24) ? direct : type;
}

} // namespace

bool terminalCanBrowse() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    if (!term || !*term) return false;
    int error = 0;
    if (setupterm(term, STDOUT_FILENO, &error) != OK) return false;
    char* move = tigetstr(const_cast<char*>("cup"));
    bool can = move != nullptr && move != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    return can;
}

Terminal::Terminal() {
    unicode_ = useUtf8Locale();
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        throw std::runtime_error("the terminal browser needs a terminal on standard input and output");
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));

    int outFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    out_ = outFd >= 0 ? fdopen(outFd, "w") : nullptr;
    if (!out_) throw std::runtime_error(std::string("cannot open the terminal: ") + std::strerror(errno));
    std::string type = terminalType();
    SCREEN* screen = newterm(type.c_str(), out_, stdin);
    if (!screen) {
        std::fclose(out_);
        throw std::runtime_error("cannot use the terminal type '" + type + "'");
    }
    set_term(screen);
    active_ = true;
    activeTerminal = this;
    previousTerminate = std::set_terminate(restoreThenTerminate);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &oldActions_[i]);

    // Standard output and error go to a file meanwhile (see the header).
    char name[] = "/tmp/diskpie-tui-XXXXXX";
    captured_ = mkostemp(name, O_CLOEXEC);
    if (captured_ >= 0) {
        unlink(name);
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        savedErr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        dup2(captured_, STDOUT_FILENO);
        dup2(captured_, STDERR_FILENO);
    }

    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
    }
    depth_ = colorDepthFor(has_colors(), COLORS);
}

Terminal::~Terminal() {
    restore();
}

void Terminal::restore() {
    if (!active_) return;
    active_ = false;
    curs_set(1);
    endwin();
    std::fflush(out_);
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &oldActions_[i], nullptr);
    std::set_terminate(previousTerminate);
    activeTerminal = nullptr;
    if (captured_ >= 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut_, STDOUT_FILENO);
        dup2(savedErr_, STDERR_FILENO);
        close(savedOut_);
        close(savedErr_);
        // What was written meanwhile goes to standard error now.
        char buffer[8192];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(captured_, buffer, sizeof buffer, at)) > 0) {
            at += n;
            (void)!write(STDERR_FILENO, buffer, size_t(n));
        }
        close(captured_);
        captured_ = -1;
    }
}

int Terminal::signalFd() const {
    return signalPipe[0];
}

int Terminal::pendingSignal() const {
    return caughtSignal;
}

void Terminal::dieOfSignal(int signal) {
    restore();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

int Terminal::colorAttribute(Rgb color) {
    int number = terminalColor(color, depth_);
    if (number < 0) return 0;
    auto it = pairs_.find(number);
    if (it != pairs_.end()) return int(COLOR_PAIR(it->second));
    int pair = int(pairs_.size()) + 1;
    if (pair >= COLOR_PAIRS || init_extended_pair(pair, number, -1) != OK) return 0;
    pairs_.emplace(number, pair);
    return int(COLOR_PAIR(pair));
}
