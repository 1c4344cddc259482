#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/DeleteCommand.h"
#include "app/Options.h"
#include "app/Window.h"
#include "export/ExportFormat.h"
#include "export/JsonLoader.h"
#include "export/ReportText.h"
#include "export/ScanComparison.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/process/Rights.h"
#include "platform/services/Services.h"
#include "platform/services/SystemVersion.h"
#include "scan/ScanSession.h"
#include "tui/TerminalBrowser.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sys/auxv.h>
// LeakSanitizer cannot inspect a set-user-ID process: its leak check is off there.
extern "C" const char* __asan_default_options() {
    return getauxval(AT_SECURE) ? "detect_leaks=0" : "";
}
#endif

namespace {

// An exception no thread caught: running out of memory or threads ends the
// program with a message and status 1; anything else aborts as before.
[[noreturn]] void onTerminate() {
    if (std::exception_ptr e = std::current_exception()) {
        std::string what;
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            what = "out of memory";
        } catch (const std::system_error& error) {
            what = std::string("out of resources (") + error.what() + ")";
        } catch (...) {
        }
        if (!what.empty()) {
            std::fprintf(stderr, "diskpie: cannot go on: %s\n", what.c_str());
            _exit(1);
        }
    }
    std::abort();
}

// One line on standard error for each scan index that could not be loaded:
// the result lacks what it would have named.
void warnAboutIndexes(const ScanSession& session) {
    for (const std::string& failure : session.indexes().loadFailures)
        std::fprintf(stderr, "diskpie: warning: %s\n", failure.c_str());
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "diskpie: %s\nTry 'diskpie --help' for more information.\n", message.c_str());
    return 2;
}

// Scans the device with the options' sizes; the folders that could not be
// read are told on standard error (the result lacks what they hold). Returns
// what the JSON document's header says of the scan.
ScanHeader scan(ScanSession& session, const Options& options) {
    ScanHeader header;
    header.version = DISKPIE_VERSION;
    header.deviceRoot = options.root;
    header.diskUsage = options.diskUsage;
    header.scanned = std::time(nullptr);
    session.setDiskUsage(options.diskUsage);
    session.run();
    std::string unreadable = session.unreadableFoldersText();
    if (!unreadable.empty()) std::fprintf(stderr, "diskpie: %s\n", unreadable.c_str());
    header.capacity = session.diskSize();
    header.unreadableFolders = session.unreadableFolders();
    return header;
}

// The process ends once the output is written, and its memory goes back with
// it at once: the finished tree is left to that rather than freed node by
// node. Under AddressSanitizer the tree is freed as usual instead: the leak
// checker cannot follow the tree's tagged pointers, and the teardown is
// checked there.
void keepUntilExit(const Ref<ZVDNode>& root) {
#if defined(__SANITIZE_ADDRESS__)
    (void)root;
#else
    static auto* kept = new std::vector<Ref<ZVDNode>>();
    kept->push_back(root);
#endif
}

// --json writes the JSON document; --report and the default without a
// window, the text report.
ExportFormat exportFormat(const Options& options) {
    return options.mode == Options::Mode::Json ? ExportFormat::Json : ExportFormat::Report;
}

// Flushes standard output; a failed write is an error, not success.
int finishOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "diskpie: cannot write the output: %s\n", std::strerror(errno));
    return 1;
}

// No output format asked for: the terminal browser opens (without a
// display). An export or a comparison asked for alone is written without it.
bool interactive(const Options& options) {
    return options.mode == Options::Mode::Default && options.exportNcdu.empty() && options.compare.empty();
}

// A saved scan, or why it could not be read (told on standard error).
std::optional<LoadedScan> loadSaved(const std::string& path) {
    std::string error;
    std::optional<LoadedScan> loaded = loadScanFile(path, &error);
    if (!loaded)
        std::fprintf(stderr, "diskpie: cannot load %s: %s\n", lineText(path).c_str(),
                     lineText(error).c_str());
    return loaded;
}

// --compare's earlier scan, read on a thread of its own while the later one
// is scanned or loaded.
class EarlierScan {
public:
    explicit EarlierScan(const std::string& path) {
        if (!path.empty()) future_ = std::async(std::launch::async, [path] { return loadSaved(path); });
    }
    bool wanted() const { return future_.valid(); }
    std::optional<LoadedScan> get() { return future_.get(); }

private:
    std::future<std::optional<LoadedScan>> future_;
};

// Writes what the options ask of a finished (or loaded) scan: the JSON
// document or the text report on standard output; the report also when
// nothing else was asked, with a note when that is for want of a display.
// With --compare, every node's change since the earlier scan goes with it.
int writeOutputs(const Options& options, ExportedScan scan, EarlierScan& earlierScan, bool noDisplay) {
    std::optional<LoadedScan> earlier;
    std::optional<ScanComparison> comparison;
    if (earlierScan.wanted()) {
        earlier = earlierScan.get();
        if (!earlier) return 1;
        keepUntilExit(earlier->root);
        comparison.emplace(scan.root, *earlier->root);
        scan.comparison = &*comparison;
    }
    if (!options.exportNcdu.empty()) {
        std::string error;
        if (!writeExportFile(options.exportNcdu, ExportFormat::Ncdu, scan, &error)) {
            std::fprintf(stderr, "diskpie: cannot write %s: %s\n", lineText(options.exportNcdu).c_str(),
                         error.c_str());
            return 1;
        }
        // The export is what was asked for, unless a report or JSON was too.
        if (options.mode == Options::Mode::Default) return finishOutput();
    }
    writeExport(stdout, exportFormat(options), scan);
    if (options.mode == Options::Mode::Default && noDisplay)
        std::fputs("\n(No display: this is the text report. Run diskpie where DISPLAY or WAYLAND_DISPLAY is "
                   "set to open the window, or use --screenshot FILE to render it.)\n",
                   stdout);
    return finishOutput();
}

// The window, when no output format is asked for and there is a display;
// comparing, it waits for the earlier scan. Nothing when there is none.
std::optional<int> openWindow(const Options& options, const char* programName, const LoadedScan* saved,
                              EarlierScan& earlierScan) {
    if (options.mode != Options::Mode::Default || !options.exportNcdu.empty() || !windowAvailable(options))
        return std::nullopt;
    std::optional<LoadedScan> earlier;
    if (earlierScan.wanted()) {
        earlier = earlierScan.get();
        if (!earlier) return 1;
    }
    return runWindow(options, programName, saved, earlier ? &*earlier : nullptr);
}

// --load: the saved scan instead of a scan, in the window, the report or as
// JSON again.
int runLoaded(const Options& options, const char* programName) {
    EarlierScan earlier(options.compare);
    std::optional<LoadedScan> loaded = loadSaved(options.load);
    if (!loaded) return 1;
    const ScanHeader* header = loaded->header ? &*loaded->header : nullptr;
    if (std::optional<int> status = openWindow(options, programName, &*loaded, earlier)) return *status;
    if (options.mode == Options::Mode::Tui ||
        (interactive(options) && options.screenshot.empty() && terminalBrowserAvailable())) {
        TerminalBrowserOptions browser;
        browser.savedScan = header ? header->scanned : 0;
        uint64_t capacity = header ? header->capacity : 0;
        return runTerminalBrowser(browser, [root = loaded->root, capacity] {
            return std::make_shared<ScanSession>(root, capacity);
        });
    }
    int written = writeOutputs(options, {*loaded->root, header ? header->capacity : 0, options.depth, header},
                               earlier, false);
    keepUntilExit(loaded->root);
    return written;
}

} // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // No extra padding when a heap grows or is trimmed: a scan's threads each
    // get a heap of their own, and the default pad of 128 KiB on each, kept
    // resident, comes to megabytes at the end of a scan.
    mallopt(M_TOP_PAD, 0);
#endif
    std::set_terminate(onTerminate);
    // Before anything else: root stays only in the root helper, and every ID
    // of this process is the real user's for good.
    std::string rightsError;
    if (!process::startRootHelperAndDropRights(&rightsError)) {
        std::fprintf(stderr, "diskpie: %s; stopping\n", rightsError.c_str());
        return 1;
    }
    if (process::startedSetUserId()) process::resetEnvironment();

    std::vector<std::string> args(argv + 1, argv + argc);
    ParsedOptions parsed = parseOptions(args);
    if (!parsed.error.empty()) return usageError(parsed.error);
    const Options& options = parsed.options;
    if (options.mode == Options::Mode::Help) {
        std::fputs(usageText(), stdout);
        return finishOutput();
    }
    if (options.mode == Options::Mode::Version) {
        std::printf("diskpie %s\n", DISKPIE_VERSION);
        return finishOutput();
    }
    if (!options.load.empty()) return runLoaded(options, argv[0]);
    struct stat st;
    if (stat(options.root.c_str(), &st) != 0)
        return usageError("device root '" + options.root + "': " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return usageError("device root '" + options.root + "' is not a directory");
    if (!foundation::setDeviceRoot(options.root))
        return usageError("device root '" + options.root + "': " + std::strerror(errno));

    // The tree's own system version: the photo look-up and the uninstall depend on it.
    services::loadSystemVersion();
    services::registerServiceClasses();

    EarlierScan earlier(options.compare);
    if (!options.deletes.empty()) {
        ScanSession session;
        ScanHeader header = scan(session, options);
        warnAboutIndexes(session);
        const Ref<ZVDNode>& root = session.root();
        int status = runDeletes(root, options.deletes, options.yes, stdout, stderr);
        int written = 0;
        if (status != 2 && (options.mode != Options::Mode::Default || !options.exportNcdu.empty()))
            written =
                writeOutputs(options, {*root, session.diskSize(), options.depth, &header}, earlier, false);
        written = finishOutput() != 0 ? 1 : written;
        keepUntilExit(root);
        return status != 0 ? status : written;
    }
    if (std::optional<int> status = openWindow(options, argv[0], nullptr, earlier)) return *status;
    // Without a display, a terminal that can move its cursor gets the browser;
    // a pipe, a file or a dumb terminal the report.
    if (options.mode == Options::Mode::Tui ||
        (interactive(options) && options.screenshot.empty() && terminalBrowserAvailable()))
        return runTerminalBrowser(TerminalBrowserOptions{options.diskUsage, std::nullopt});
    if (options.mode == Options::Mode::Default && !options.screenshot.empty())
        return usageError("--screenshot needs the window, which this build lacks");

    ScanSession session;
    ScanHeader header = scan(session, options);
    warnAboutIndexes(session);
    int written =
        writeOutputs(options, {*session.root(), session.diskSize(), options.depth, &header}, earlier, true);
    keepUntilExit(session.root());
    return written;
}
