#include "tui/TerminalBrowser.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "browse/BrowserModel.h"
#include "browse/NodeFinder.h"
#include "delete/DeleteFlow.h"
#include "export/ReportText.h"
#include "model/NodePath.h"
#include "model/SizeText.h"
#include "platform/foundation/Log.h"
#include "scan/ScanSession.h"
#include "tui/DisplayText.h"
#include "tui/Terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using browse::BrowserModel;

// While scanning: the progress line is redrawn this often, the listing of
// the categories found so far as often as the window refreshes.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr auto kListingInterval = std::chrono::seconds(2);
// Type-ahead: keys typed within this time of each other make one prefix.
constexpr uint64_t kTypeAheadMs = 1000;
// Without colours, a row and its slice share the mark of their palette
// entry (0-8); the grey of the remainder is a dot.
constexpr char kPlainMarks[] = "#=+*%@&$~";

const char* const kKeys[][2] = {
    {"Up, Down", "move the selection"},
    {"Page Up, Page Down", "move a page"},
    {"Home, End", "the first, the last row"},
    {"Return, Right", "open the selected row"},
    {"Left, Backspace", "back to the screen before"},
    {"letters", "jump to the row whose name starts so"},
    {"", "(a capital starts a name with s, r, d, i, q)"},
    {"s", "switch file sizes / disk usage (scans again)"},
    {"r, F5", "scan again, keeping this screen"},
    {"/", "find names in the whole tree (a fragment or *, ?, [...])"},
    {"i", "the selected row's size, share, files and device path"},
    {"d", "delete the selected row (asks first)"},
    {"?", "this list"},
    {"Escape", "stop the scan, keeping what was found; close"},
    {"q", "quit"},
};

// Minutes and seconds, "1:05"; hours in front when needed.
std::string elapsedText(Clock::duration d) {
    long s = long(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    return buffer;
}

// A scan's time: tenths of a second below a minute ("2.3 s"), else as elapsedText.
std::string scanTimeText(Clock::duration d) {
    if (d >= std::chrono::minutes(1)) return elapsedText(d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f s",
                  std::chrono::duration_cast<std::chrono::duration<double>>(d).count());
    return buffer;
}

uint64_t nowMs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

Rgb terminalRgb(const browse::SliceColor& color) {
    browse::Rgb c = browse::sliceRgb(color);
    auto byte = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {byte(c.red), byte(c.green), byte(c.blue)};
}

char plainMark(const browse::SliceColor& color) {
    return color.paletteIndex >= 0 && color.paletteIndex <= 8 ? kPlainMarks[color.paletteIndex] : '.';
}

// Log lines go to the system log and to standard error, which the terminal
// holds back until it is restored, so none lands on the screen.
class LogToStandardError {
public:
    LogToStandardError() {
        foundation::setLogCapture([](const std::string& line) {
            syslog(LOG_NOTICE, "%s", line.c_str());
            std::string out = "diskpie: " + line + "\n";
            (void)!write(STDERR_FILENO, out.data(), out.size());
        });
    }
    ~LogToStandardError() { foundation::setLogCapture(nullptr); }
    LogToStandardError(const LogToStandardError&) = delete;
    LogToStandardError& operator=(const LogToStandardError&) = delete;
};

// One slice of the pie line as it was listed.
struct Slice {
    uint64_t value = 0;
    browse::SliceColor color;
};

// One screen: the model of the node it shows, the selection and the first
// row in view, and the pie as last listed.
struct Screen {
    std::unique_ptr<BrowserModel> model = std::make_unique<BrowserModel>();
    size_t selected = 0;
    size_t top = 0;
    std::vector<Slice> slices;
};

class Browser {
public:
    Browser(Terminal& terminal, const TerminalBrowserOptions& options, ScanSessionMaker makeSession)
        : term_(terminal), diskUsage_(options.diskUsage), savedScan_(options.savedScan),
          makeSession_(std::move(makeSession)), typeAhead_(kTypeAheadMs) {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    ~Browser() {
        finder_.cancel(); // its answer writes to the wake pipe
        if (deleteThread_.joinable()) deleteThread_.join();
        close(wake_[0]);
        close(wake_[1]);
    }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    int run();
    // Stops the scan and waits a little for its walk to return; false when
    // it is still running then (the process must not tear down beneath it).
    bool stopScan();

private:
    // Question: a delete waits for y or n. Deleting: a delete runs, keys
    // are ignored. Alert: its failure.
    enum class Panel { None, Help, Info, Question, Deleting, Alert };

    void startScan();
    void scanEnded();
    void pushScreen(NodePath path);
    void relist(Screen& s);
    void handleKey(wint_t key, bool code);
    void handleText(wchar_t c);
    void moveBy(long delta);
    void moveTo(size_t row);
    void open();
    void back();
    void showInfo();
    void rescan(bool switchSizes);
    void setMessage(std::string text) { message_ = std::move(text); }
    // Screens open, finds and deletes wait for the scan's end: true (and a
    // message) while it runs.
    bool refusedWhileScanning() {
        if (scanning_) setMessage("The scan is still running (Escape stops it).");
        return scanning_;
    }
    // A key that is not a name's next letter ends the name being typed.
    void endTyping() {
        typed_.clear();
        typeAhead_.reset();
    }
    void showPanel(Panel panel, std::string title, std::vector<std::string> lines);

    // Deleting: the plan, asked as a question, run on a thread of its own,
    // then applied to the tree on this one.
    void askDelete();
    void startDelete();
    void deleteEnded();

    // Finding: a field on the pie's line, the matches in the rows' place.
    void openFind();
    void handleFindKey(wint_t key, bool code);
    void search();
    void takeFindResult();
    void chooseMatch();
    void openPath(const NodePath& path);
    void drawFind();
    void drawStatusLine(int y, const std::string& left, const std::string& right);

    void draw();
    void drawTitle();
    void drawSlices(int y);
    void drawRows(int y0, int height);
    void drawStatus(int y);
    void drawPanel();
    int pageRows() const { return std::max(1, LINES - 4); }
    // The cells a panel's wrapped text may take.
    static size_t panelTextWidth() { return size_t(std::clamp(COLS - 8, 20, 70)); }

    Screen& screen() { return stack_.back(); }
    BrowserModel& model() { return *stack_.back().model; }
    size_t rowCount() { return model().rowCount(); }
    Ref<ZVDNode> selectedNode() { return model().nodeAtRow(long(screen().selected)); }

    Terminal& term_;
    bool diskUsage_;
    std::optional<std::time_t> savedScan_;
    ScanSessionMaker makeSession_;
    int wake_[2] = {-1, -1};
    LogToStandardError log_;

    std::shared_ptr<ScanSession> session_;
    std::thread scanThread_;
    bool scanning_ = false;
    bool stopped_ = false;
    Clock::time_point scanStart_, lastListing_;
    Clock::duration scanTime_{};
    std::vector<std::string> reopen_; // the names of the path to show again after a rescan

    std::vector<Screen> stack_;
    std::string message_;
    browse::TypeAhead typeAhead_;
    std::string typed_;
    uint64_t lastTypedMs_ = 0;
    Panel panel_ = Panel::None;
    std::string panelTitle_;
    std::vector<std::string> panelLines_;
    bool quit_ = false;

    std::optional<DeletePlan> plan_;
    std::thread deleteThread_;
    std::optional<DeleteOutcome> outcome_; // set by the delete's thread before deleteDone_
    std::atomic<bool> deleteDone_{false};

    bool finding_ = false;
    std::string findText_;
    browse::FindResult found_;
    bool foundCurrent_ = true; // found_ answers findText_
    size_t findSelected_ = 0, findTop_ = 0;
    std::mutex findMutex_;
    uint64_t latestSearch_ = 0;                 // under findMutex_
    std::optional<browse::FindResult> pending_; // the latest search's result, under findMutex_
    browse::NodeFinder finder_;                 // last: its thread stops before the rest goes
};

int Browser::run() {
    startScan();
    auto nextProgress = Clock::now();
    while (!quit_) {
        draw();
        int timeout = -1;
        if (scanning_) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextProgress - Clock::now());
            timeout = int(std::clamp<long>(long(wait.count()), 0, 1000));
        } else if (!typed_.empty()) {
            // The status line shows the typed name until it is over.
            uint64_t elapsed = nowMs() - lastTypedMs_;
            if (elapsed > kTypeAheadMs)
                endTyping();
            else
                timeout = int(kTypeAheadMs - elapsed) + 1;
        }
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {term_.signalFd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int n = poll(fds, 3, timeout);
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (int signal = term_.pendingSignal()) {
            stopScan();
            term_.dieOfSignal(signal);
        }
        if (n > 0 && (fds[2].revents & POLLIN)) {
            char buffer[16];
            while (read(wake_[0], buffer, sizeof buffer) > 0) {
            }
            if (scanning_ && session_->finished()) scanEnded();
            if (deleteDone_.load(std::memory_order_acquire)) deleteEnded();
            takeFindResult();
        }
        if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            throw std::runtime_error("the terminal went away");
        wint_t key;
        int kind;
        while (!quit_ && (kind = wget_wch(stdscr, &key)) != ERR)
            handleKey(key, kind == KEY_CODE_YES);
        if (scanning_ && Clock::now() >= nextProgress) {
            nextProgress = Clock::now() + kProgressInterval;
            if (Clock::now() - lastListing_ >= kListingInterval) relist(screen());
        }
    }
    return 0;
}

void Browser::startScan() {
    session_ = makeSession_ ? makeSession_() : std::make_shared<ScanSession>();
    session_->setDiskUsage(diskUsage_);
    stack_.clear();
    scanning_ = true;
    stopped_ = false;
    pushScreen(NodePath{session_->root()});
    scanStart_ = Clock::now();
    lastListing_ = scanStart_;
    int wake = wake_[1];
    scanThread_ = std::thread([session = session_, wake] {
        session->run();
        char byte = 1;
        (void)!write(wake, &byte, 1);
    });
}

void Browser::scanEnded() {
    scanThread_.join();
    scanning_ = false;
    scanTime_ = Clock::now() - scanStart_;
    relist(screen());
    // Back to the screen shown before a rescan, as far as its nodes still exist.
    for (const std::string& name : reopen_) {
        ZVDNode* child = model().shownNode()->child(name);
        if (!child) break;
        std::optional<size_t> row = model().rowOfNode(child);
        if (row) screen().selected = *row;
        pushScreen(model().pathWithChild(Ref<ZVDNode>(child)));
    }
    reopen_.clear();
    std::string unreadable = session_->unreadableFoldersText();
    std::string failures;
    for (const std::string& failure : session_->indexes().loadFailures)
        failures += (failures.empty() ? "" : "; ") + failure;
    if (stopped_)
        setMessage("Scan stopped: this is what it found.");
    else if (!unreadable.empty())
        setMessage(unreadable);
    else
        setMessage(failures);
}

bool Browser::stopScan() {
    if (!scanning_) return true;
    session_->cancel();
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!session_->finished() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!session_->finished()) return false;
    scanThread_.join();
    scanning_ = false;
    return true;
}

void Browser::pushScreen(NodePath path) {
    Screen s;
    if (savedScan_) s.model->setSavedScan(*savedScan_);
    s.model->setRoot(session_->root());
    s.model->setCurrentPath(std::move(path));
    stack_.push_back(std::move(s));
    relist(screen());
}

// Lists the screen's node again, keeping the selected node selected.
void Browser::relist(Screen& s) {
    lastListing_ = Clock::now();
    BrowserModel& m = *s.model;
    Ref<ZVDNode> selected = m.nodeAtRow(long(s.selected));
    m.setDoneScan(!scanning_);
    s.slices.clear();
    // The pie reads the listing's first order (creation order while scanning).
    m.updateDataWithNode(m.shownNode(), [&] {
        for (size_t i = 0; i < m.sliceCount(); ++i)
            if (uint64_t value = m.sliceValue(i)) s.slices.push_back({value, m.sliceColorAtIndex(i)});
    });
    std::optional<size_t> row = selected ? m.rowOfNode(selected.get()) : std::nullopt;
    size_t rows = m.rowCount();
    s.selected = row ? *row : std::min(s.selected, rows ? rows - 1 : 0);
}

void Browser::handleKey(wint_t key, bool code) {
    if (code && key == KEY_RESIZE) return; // draw() lays out again
    if (finding_) {
        handleFindKey(key, code);
        return;
    }
    if (panel_ == Panel::Deleting) return; // no input while a delete runs
    if (panel_ == Panel::Question) {
        if (!code && (key == L'y' || key == L'Y'))
            startDelete();
        else if (code || key == L'n' || key == L'N' || key == 27 || key == L'q') {
            // n, Escape or a cursor key keeps it; q quits as well.
            panel_ = Panel::None;
            plan_.reset();
            if (!code && key == L'q') quit_ = true;
        }
        return;
    }
    if (panel_ != Panel::None) {
        // Any key closes a panel; q also quits.
        panel_ = Panel::None;
        if (!code && key == L'q') quit_ = true;
        return;
    }
    if (!code && key == 27) {
        if (scanning_) {
            stopped_ = true;
            session_->cancel();
        }
        endTyping();
        return;
    }
    if (code) {
        endTyping();
        switch (key) {
        case KEY_UP:
            moveBy(-1);
            break;
        case KEY_DOWN:
            moveBy(1);
            break;
        case KEY_PPAGE:
            moveBy(-pageRows());
            break;
        case KEY_NPAGE:
            moveBy(pageRows());
            break;
        case KEY_HOME:
            moveTo(0);
            break;
        case KEY_END:
            moveTo(rowCount() ? rowCount() - 1 : 0);
            break;
        case KEY_RIGHT:
        case KEY_ENTER:
            open();
            break;
        case KEY_LEFT:
        case KEY_BACKSPACE:
            back();
            break;
        case KEY_F(5):
            rescan(false);
            break;
        default:
            break;
        }
        return;
    }
    switch (key) {
    case L'\r':
    case L'\n':
        endTyping(), open();
        return;
    case 127:
    case 8:
        endTyping(), back();
        return;
    default:
        break;
    }
    if (key < 0x20) return;
    handleText(wchar_t(key));
}

void Browser::handleText(wchar_t c) {
    // A command key is a command unless it continues a name being typed.
    bool typing = !typed_.empty() && nowMs() - lastTypedMs_ <= kTypeAheadMs;
    if (!typing) {
        switch (c) {
        case L'q':
            quit_ = true;
            return;
        case L'?': {
            std::vector<std::string> lines;
            for (const auto& k : kKeys) {
                std::string left = k[0];
                left.resize(std::max<size_t>(left.size(), 20), ' ');
                lines.push_back(left + k[1]);
            }
            showPanel(Panel::Help, "Keys", std::move(lines));
            return;
        }
        case L's':
            rescan(true);
            return;
        case L'r':
            rescan(false);
            return;
        case L'i':
            showInfo();
            return;
        case L'/':
            openFind();
            return;
        case L'd':
            askDelete();
            return;
        default:
            break;
        }
    }
    char utf8[MB_LEN_MAX];
    mbstate_t state{};
    size_t len = wcrtomb(utf8, c, &state);
    if (len == size_t(-1)) return;
    lastTypedMs_ = nowMs();
    typed_ = typeAhead_.type(std::string_view(utf8, len), lastTypedMs_);
    if (std::optional<size_t> row = model().rowStartingWith(typed_)) moveTo(*row);
}

void Browser::moveBy(long delta) {
    size_t rows = rowCount();
    if (rows == 0) return;
    long row = long(screen().selected) + delta;
    moveTo(size_t(std::clamp<long>(row, 0, long(rows) - 1)));
}

void Browser::moveTo(size_t row) {
    size_t rows = rowCount();
    if (rows > 0) screen().selected = std::min(row, rows - 1);
}

void Browser::open() {
    Ref<ZVDNode> node = selectedNode();
    if (!node) return;
    if (refusedWhileScanning()) return;
    if (node->childCount() == 0) {
        showInfo();
        return;
    }
    setMessage("");
    pushScreen(model().pathWithChild(node));
}

void Browser::back() {
    if (stack_.size() < 2) return;
    stack_.pop_back();
    setMessage("");
    relist(screen());
}

void Browser::showInfo() {
    Ref<ZVDNode> node = selectedNode();
    if (!node) return;
    std::vector<std::string> lines;
    lines.push_back("Size:  " + sizeText(node->size()) + ", " +
                    shareText(node->size(), model().shownNode()->size()) + " of " +
                    displayName(model().shownNode()->name()));
    lines.push_back("Files: " + std::to_string(model().filesBelow(*node)));
    if (node->hasFilename())
        lines.push_back("Path:  " + displayName(node->filename()));
    else if (std::optional<std::string> folder = deviceFolderOfFiles(*node))
        lines.push_back("Folder: " + displayName(*folder));
    else
        lines.push_back("Path:  none (its files lie in several folders)");
    showPanel(Panel::Info, displayName(node->name()), std::move(lines));
}

void Browser::showPanel(Panel panel, std::string title, std::vector<std::string> lines) {
    panel_ = panel;
    panelTitle_ = std::move(title);
    panelLines_ = std::move(lines);
}

void Browser::rescan(bool switchSizes) {
    if (scanning_ && !stopScan()) {
        setMessage("The scan does not stop; try again.");
        return;
    }
    reopen_.clear();
    NodePath path = model().currentPath().value_or(NodePath{});
    for (size_t i = 1; i < path.size(); ++i)
        reopen_.push_back(path[i]->name());
    if (switchSizes) diskUsage_ = !diskUsage_;
    setMessage("");
    finder_.cancel();
    startScan();
}

void Browser::askDelete() {
    Ref<ZVDNode> node = selectedNode();
    if (!node) return;
    if (refusedWhileScanning()) return;
    // What a saved scan shows, or a node of no delete kind, is not offered.
    if (model().deleteKindOfRow(long(screen().selected)) == DeleteKindNone) {
        setMessage(displayName(node->name()) + " cannot be deleted.");
        return;
    }
    // A key deletes nothing by itself: every delete is asked first.
    DeletePlan plan = planDelete(model().pathWithChild(node), true);
    if (!plan.question) return;
    // The question and what goes with it, wrapped: a long name is never cut.
    const DeleteQuestion& q = *plan.question;
    const size_t width = panelTextWidth();
    std::vector<std::string> lines = wrapCells(displayName(q.title), width);
    if (!q.message.empty()) {
        lines.push_back("");
        for (std::string& l : wrapCells(displayName(q.message), width))
            lines.push_back(std::move(l));
    }
    lines.push_back("");
    lines.push_back("y: " + q.confirmButton + "    n: Cancel");
    showPanel(Panel::Question, q.confirmButton, std::move(lines));
    plan_ = std::move(plan);
}

void Browser::startDelete() {
    showPanel(Panel::Deleting, "Deleting", {});
    // The tree changes once it is done: no search may read it then.
    finder_.cancel();
    int wake = wake_[1];
    deleteThread_ = std::thread([this, wake] {
        DeleteOutcome outcome;
        try {
            outcome = runDelete(*plan_);
        } catch (const std::exception& e) {
            outcome.result = false;
            outcome.errorString = e.what();
        }
        outcome_ = std::move(outcome);
        deleteDone_.store(true, std::memory_order_release);
        char byte = 1;
        (void)!write(wake, &byte, 1);
    });
}

void Browser::deleteEnded() {
    deleteThread_.join();
    deleteDone_ = false;
    flushinp(); // keys typed meanwhile are dropped
    applyDelete(*plan_, *outcome_);
    // Every screen shows its sizes now; a screen whose node has gone goes too.
    while (stack_.size() > 1 && !isLinked(model().currentPath().value_or(NodePath{})))
        stack_.pop_back();
    for (Screen& s : stack_)
        relist(s);
    if (outcome_->result) {
        panel_ = Panel::None;
        setMessage("Deleted " + displayName(plan_->path.back()->name()) + ".");
    } else {
        showPanel(Panel::Alert, kDeleteFailedTitle,
                  wrapCells(displayName(outcome_->failureMessage()), panelTextWidth()));
        panelLines_.push_back("");
        panelLines_.push_back("Any key: Close");
    }
    plan_.reset();
    outcome_.reset();
}

void Browser::openFind() {
    if (refusedWhileScanning()) return;
    finding_ = true;
    findSelected_ = findTop_ = 0;
    if (!findText_.empty()) search();
}

void Browser::handleFindKey(wint_t key, bool code) {
    size_t count = found_.matches.size();
    auto select = [&](long row) {
        if (count) findSelected_ = size_t(std::clamp<long>(row, 0, long(count) - 1));
    };
    bool erase = (code && key == KEY_BACKSPACE) || (!code && (key == 127 || key == 8));
    if (code && !erase) {
        switch (key) {
        case KEY_UP:
            select(long(findSelected_) - 1);
            break;
        case KEY_DOWN:
            select(long(findSelected_) + 1);
            break;
        case KEY_PPAGE:
            select(long(findSelected_) - pageRows());
            break;
        case KEY_NPAGE:
            select(long(findSelected_) + pageRows());
            break;
        case KEY_HOME:
            select(0);
            break;
        case KEY_END:
            select(long(count));
            break;
        case KEY_ENTER:
        case KEY_RIGHT:
            chooseMatch();
            break;
        default:
            break;
        }
        return;
    }
    if (!code && key == 27) {
        finding_ = false;
        finder_.cancel();
        return;
    }
    if (!code && (key == L'\r' || key == L'\n')) {
        chooseMatch();
        return;
    }
    if (erase) {
        // One character off the end: a UTF-8 sequence's every byte.
        while (!findText_.empty() && (static_cast<unsigned char>(findText_.back()) & 0xC0) == 0x80)
            findText_.pop_back();
        if (!findText_.empty()) findText_.pop_back();
    } else if (!code && key >= 0x20) {
        char utf8[MB_LEN_MAX];
        mbstate_t state{};
        size_t len = wcrtomb(utf8, wchar_t(key), &state);
        if (len == size_t(-1)) return;
        findText_.append(utf8, len);
    } else {
        return;
    }
    findSelected_ = findTop_ = 0;
    search();
}

// Searches the whole tree for the field's text on the finder's thread; the
// answer wakes the key loop.
void Browser::search() {
    foundCurrent_ = false;
    int wake = wake_[1];
    std::lock_guard lock(findMutex_);
    pending_.reset();
    latestSearch_ = finder_.find(session_->root(), findText_, [this, wake](uint64_t n, browse::FindResult r) {
        std::lock_guard answerLock(findMutex_);
        if (n != latestSearch_) return;
        pending_ = std::move(r);
        char byte = 1;
        (void)!write(wake, &byte, 1);
    });
}

void Browser::takeFindResult() {
    std::lock_guard lock(findMutex_);
    if (!pending_) return;
    found_ = std::move(*pending_);
    pending_.reset();
    foundCurrent_ = true;
    findSelected_ = std::min(findSelected_, found_.matches.empty() ? 0 : found_.matches.size() - 1);
}

void Browser::chooseMatch() {
    if (!foundCurrent_ || findSelected_ >= found_.matches.size()) return;
    NodePath path = found_.matches[findSelected_].path;
    finding_ = false;
    finder_.cancel();
    openPath(path);
}

// The screens down to a node: its own when it has children, else its
// parent's with it selected.
void Browser::openPath(const NodePath& path) {
    if (path.empty()) return;
    stack_.clear();
    size_t last = path.back()->childCount() > 0 ? path.size() : path.size() - 1;
    for (size_t k = 1; k <= std::max<size_t>(last, 1); ++k) {
        pushScreen(NodePath(path.begin(), path.begin() + long(k)));
        if (k < path.size())
            if (std::optional<size_t> row = model().rowOfNode(path[k].get())) screen().selected = *row;
    }
    setMessage("");
}

// Drawing.

void putText(int y, int x, const std::string& text, int attributes = 0) {
    if (attributes) attron(attributes);
    mvaddstr(y, x, text.c_str());
    if (attributes) attroff(attributes);
}

void Browser::draw() {
    erase();
    if (LINES < 4 || COLS < 20) {
        putText(0, 0, fitCells("Too small", size_t(std::max(COLS, 0))));
        refresh();
        return;
    }
    curs_set(finding_ ? 1 : 0);
    drawTitle();
    if (finding_) {
        drawFind();
    } else {
        drawSlices(1);
        drawRows(2, LINES - 3);
        drawStatus(LINES - 1);
    }
    wnoutrefresh(stdscr);
    if (panel_ != Panel::None) drawPanel();
    doupdate();
}

void Browser::drawTitle() {
    Ref<ZVDNode> node = model().shownNode();
    std::string title = " " + displayName(node->name()) + "  " + model().subtitle(session_->diskSize());
    if (diskUsage_) title += "  (disk usage)";
    size_t width = size_t(COLS);
    title = fitCells(title, width, term_.unicode());
    attron(A_REVERSE);
    mvhline(0, 0, ' ', COLS);
    putText(0, 0, title, A_BOLD);
    if (stack_.size() > 1) {
        std::string where;
        NodePath path = model().currentPath().value_or(NodePath{});
        for (size_t i = 0; i + 1 < path.size(); ++i)
            where += displayName(path[i]->name()) + " / ";
        size_t room = width > cellWidth(title) + 3 ? width - cellWidth(title) - 3 : 0;
        if (room > 8) {
            where = fitCellsFromEnd(where, room, term_.unicode());
            putText(0, int(width - cellWidth(where) - 1), where);
        }
    }
    attroff(A_REVERSE);
}

// The pie as one line: each slice a run of cells as long as its share.
void Browser::drawSlices(int y) {
    const std::vector<Slice>& slices = screen().slices;
    uint64_t total = 0;
    for (const Slice& s : slices)
        total += s.value;
    int width = COLS - 2;
    if (total == 0 || width <= 0) return;
    bool marks = term_.colorDepth() == ColorDepth::None || !term_.unicode();
    uint64_t before = 0;
    int x = 0;
    for (const Slice& s : slices) {
        before += s.value;
        int end = int(static_cast<long double>(before) * width / static_cast<long double>(total) + 0.5L);
        int attribute = term_.colorAttribute(terminalRgb(s.color));
        std::string cell = marks ? std::string(1, plainMark(s.color)) : std::string("\u2588");
        if (attribute) attron(attribute);
        for (; x < end; ++x)
            mvaddstr(y, 1 + x, cell.c_str());
        if (attribute) attroff(attribute);
    }
}

void Browser::drawRows(int y0, int height) {
    Screen& s = screen();
    BrowserModel& m = *s.model;
    size_t count = m.rowCount();
    if (count == 0) {
        const char* text = scanning_ ? "Scanning" : "(no files)";
        putText(y0 + height / 2, std::max(0, (COLS - int(std::strlen(text))) / 2), text);
        return;
    }
    if (height <= 0) return;
    size_t rows = size_t(height);
    if (s.selected < s.top) s.top = s.selected;
    if (s.selected >= s.top + rows) s.top = s.selected - rows + 1;
    if (s.top + rows > count) s.top = count > rows ? count - rows : 0;

    uint64_t parentSize = m.shownNode()->size();
    int barWidth = std::clamp(COLS / 5, 6, 30);
    bool unicode = term_.unicode();
    bool colour = term_.colorDepth() != ColorDepth::None;
    static const char* eighths[] = {"", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"};
    for (size_t r = 0; r < rows && s.top + r < count; ++r) {
        size_t i = s.top + r;
        Ref<ZVDNode> node = m.nodeAtRow(long(i));
        if (!node) break;
        browse::SliceColor color = m.sliceColorAtIndex(i);
        int y = y0 + int(r);
        int colorAttr = term_.colorAttribute(terminalRgb(color));
        // The badge, then the bar of the row's share of the node.
        std::string badge = colour && unicode ? "\u25CF" : std::string(1, plainMark(color));
        if (colorAttr) attron(colorAttr);
        mvaddstr(y, 1, badge.c_str());
        long double share =
            parentSize ? static_cast<long double>(node->size()) / static_cast<long double>(parentSize) : 0;
        int units = int(share * barWidth * 8 + 0.5L);
        std::string bar;
        for (int k = 0; k < barWidth; ++k) {
            int part = std::clamp(units - 8 * k, 0, 8);
            if (unicode)
                bar += part == 8 ? "\u2588" : part == 0 ? " " : eighths[part];
            else
                bar += part >= 4 ? '#' : ' ';
        }
        mvaddstr(y, 3, bar.c_str());
        if (colorAttr) attroff(colorAttr);
        std::string size = sizeText(node->size());
        if (size.size() < 9) size.insert(0, 9 - size.size(), ' ');
        std::string name = displayName(node->name());
        if (node->childCount() > 0) name += "/";
        int x = 3 + barWidth + 1;
        std::string text = fitCells(size + "  " + name, size_t(std::max(0, COLS - x - 1)), unicode);
        bool selected = i == s.selected;
        if (selected) {
            attron(A_REVERSE);
            mvhline(y, x, ' ', COLS - x);
        }
        putText(y, x, text);
        if (selected) attroff(A_REVERSE);
    }
}

void Browser::drawStatus(int y) {
    std::string left, right;
    if (scanning_) {
        ScanProgress p = session_->progress();
        left = " Scanning  " + std::to_string(p.files) + " files  " + sizeText(p.bytes) + "  " +
               std::to_string(p.folders) + " folders  " + elapsedText(Clock::now() - scanStart_);
        right = "Esc stops  q quits ";
        size_t room = size_t(COLS) > cellWidth(left) + cellWidth(right) + 4
                          ? size_t(COLS) - cellWidth(left) - cellWidth(right) - 4
                          : 0;
        if (room > 4 && !p.folder.empty())
            left += "  " + fitCellsFromEnd(displayName(p.folder), room, term_.unicode());
    } else {
        if (!typed_.empty() && nowMs() - lastTypedMs_ <= kTypeAheadMs)
            left = " " + displayName(typed_);
        else if (!message_.empty())
            left = " " + displayName(message_);
        else
            left = " " + std::to_string(rowCount()) + " rows  scanned in " + scanTimeText(scanTime_);
        right = "? keys  q quits ";
    }
    drawStatusLine(y, left, right);
}

// The status line: text on the left, keys on the right where they fit.
void Browser::drawStatusLine(int y, const std::string& left, const std::string& right) {
    size_t width = size_t(COLS), rightWidth = cellWidth(right);
    attron(A_REVERSE);
    mvhline(y, 0, ' ', COLS);
    std::string shown =
        fitCells(left, width > rightWidth + 1 ? width - rightWidth - 1 : width, term_.unicode());
    putText(y, 0, shown);
    if (cellWidth(shown) + rightWidth < width) putText(y, int(width - rightWidth), right);
    attroff(A_REVERSE);
}

void Browser::drawFind() {
    bool unicode = term_.unicode();
    size_t rows = size_t(std::max(LINES - 3, 0));
    const std::vector<browse::FindMatch>& matches = found_.matches;
    if (findSelected_ < findTop_) findTop_ = findSelected_;
    if (rows && findSelected_ >= findTop_ + rows) findTop_ = findSelected_ - rows + 1;
    for (size_t r = 0; r < rows && findTop_ + r < matches.size(); ++r) {
        size_t i = findTop_ + r;
        std::string size = sizeText(matches[i].size);
        if (size.size() < 9) size.insert(0, 9 - size.size(), ' ');
        std::string text = fitCells(size + "  " + displayName(matches[i].categoryPath()),
                                    size_t(std::max(COLS - 2, 0)), unicode);
        int y = 2 + int(r);
        if (i == findSelected_) {
            attron(A_REVERSE);
            mvhline(y, 0, ' ', COLS);
        }
        putText(y, 1, text);
        if (i == findSelected_) attroff(A_REVERSE);
    }
    std::string status;
    if (findText_.empty())
        status = " Type a name, a part of one, or a pattern such as *.db";
    else if (!foundCurrent_)
        status = " Finding\u2026";
    else if (found_.total == 0)
        status = " No matches";
    else if (found_.more() > 0)
        status =
            " " + std::to_string(found_.matches.size()) + " of " + std::to_string(found_.total) + " matches";
    else
        status = " " + std::to_string(found_.total) + (found_.total == 1 ? " match" : " matches");
    drawStatusLine(LINES - 1, status, "Return opens  Esc closes ");
    // The field last: the cursor stays at its end.
    std::string field =
        fitCellsFromEnd(" Find: " + displayName(findText_), size_t(std::max(COLS - 1, 0)), unicode);
    putText(1, 0, field, A_BOLD);
    wmove(stdscr, 1, int(cellWidth(field)));
}

void Browser::drawPanel() {
    size_t widest = cellWidth(panelTitle_) + 4;
    for (const std::string& line : panelLines_)
        widest = std::max(widest, cellWidth(line));
    int width = int(std::min<size_t>(widest + 4, size_t(std::max(COLS - 2, 10))));
    int height = std::min(int(panelLines_.size()) + 4, std::max(LINES - 2, 3));
    WINDOW* panel = newwin(height, width, std::max(0, (LINES - height) / 2), std::max(0, (COLS - width) / 2));
    if (!panel) return;
    werase(panel);
    box(panel, 0, 0);
    std::string title = " " + fitCells(panelTitle_, size_t(std::max(width - 6, 0)), term_.unicode()) + " ";
    wattron(panel, A_BOLD);
    mvwaddstr(panel, 0, 2, title.c_str());
    wattroff(panel, A_BOLD);
    for (size_t i = 0; i < panelLines_.size() && int(i) + 2 < height - 1; ++i) {
        std::string line = fitCells(panelLines_[i], size_t(std::max(width - 4, 0)), term_.unicode());
        mvwaddstr(panel, int(i) + 2, 2, line.c_str());
    }
    wnoutrefresh(panel);
    delwin(panel);
}

} // namespace

bool terminalBrowserAvailable() {
    return terminalCanBrowse();
}

int runTerminalBrowser(const TerminalBrowserOptions& options, ScanSessionMaker makeSession) {
    std::optional<Terminal> terminal;
    try {
        terminal.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "diskpie: %s\n", e.what());
        return 1;
    }
    Browser browser(*terminal, options, std::move(makeSession));
    int status = 0;
    try {
        status = browser.run();
    } catch (const std::exception& e) {
        terminal->restore();
        std::fprintf(stderr, "diskpie: %s\n", e.what());
        status = 1;
    }
    terminal->restore();
    if (!browser.stopScan()) {
        // The walk did not return in time: end here, not beneath it.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    return status;
}
