#include "app/Options.h"

#include <charconv>

const char* usageText() {
    return "Usage: diskpie [OPTION]... [DIR]\n"
           "Tell what fills a device by category: apps and their data, photos, packages,\n"
           "media, message attachments, the operating system, temporary data, logs, others.\n"
           "\n"
           "With a display, diskpie opens its window and scans; without one it opens the\n"
           "terminal browser on a terminal, and prints the text report otherwise.\n"
           "\n"
           "  --root DIR         scan the device file system mounted or copied at DIR\n"
           "                     (default /); DIR alone says the same\n"
           "  --tui              browse in the terminal (keys: ? lists them)\n"
           "  --json             print the finished tree as one JSON document\n"
           "  --report           print the tree as text: each category's size and its share\n"
           "                     of its parent\n"
           "  --depth N          levels of the report (default 1)\n"
           "  --screenshot FILE  render the window to a PNG once the scan has finished, then\n"
           "                     exit (needs no display)\n"
           "  --screenshot-edit PATH  with --screenshot: render the screen of the category\n"
           "                     path PATH (e.g. Others) in edit mode\n"
           "  --idiom pad|phone  the window's layout (default: pad on screens at least 1024\n"
           "                     pixels wide)\n"
           "  --delete PATH      delete the node at the category path PATH (its names\n"
           "                     joined by /, e.g. Others/private/var/root/x) after the\n"
           "                     scan, as the window's delete does; may be repeated\n"
           "  --yes              allow --delete to uninstall apps and packages\n"
           "  --disk-usage       sizes as the disk counts them: the blocks a file takes,\n"
           "                     and a file with several hard links once\n"
           "  --palette dark|light  the window's colours (default: the desktop's)\n"
           "  --load FILE        open a scan saved with --json (- reads standard input)\n"
           "                     instead of scanning; deletes are off\n"
           "  --compare OLD      show each node's change since the scan saved in OLD\n"
           "  --export-ncdu FILE  write the tree in ncdu's JSON export format (- for\n"
           "                     standard output), for ncdu -f and gdu -f\n"
           "  --chart pie|rings  the window's chart (default: the one chosen last; pie\n"
           "                     for a screenshot)\n"
           "  --help             show this help and exit\n"
           "  --version          show the version and exit\n";
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions out;
    Options& o = out.options;
    auto fail = [&](std::string message) {
        out.error = std::move(message);
        return out;
    };
    auto setMode = [&](Options::Mode m) {
        if (o.mode != Options::Mode::Default && o.mode != m) return false;
        o.mode = m;
        return true;
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // A plain argument is the device root, as --root gives it; after
        // "--" every argument is one, even one that starts with "-".
        if (optionsEnded || !arg.starts_with("-")) {
            if (arg.empty()) return fail("the device root cannot be empty");
            o.root = arg;
            o.rootGiven = true;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            inlineValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (inlineValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        auto flagOnly = [&] { return !inlineValue; };
        if (arg == "--help" && flagOnly()) {
            o.mode = Options::Mode::Help;
            return out;
        } else if (arg == "--version" && flagOnly()) {
            o.mode = Options::Mode::Version;
            return out;
        } else if (arg == "--json" && flagOnly()) {
            if (!setMode(Options::Mode::Json)) return fail("--json, --report and --tui exclude each other");
        } else if (arg == "--report" && flagOnly()) {
            if (!setMode(Options::Mode::Report)) return fail("--json, --report and --tui exclude each other");
        } else if (arg == "--tui" && flagOnly()) {
            if (!setMode(Options::Mode::Tui)) return fail("--json, --report and --tui exclude each other");
        } else if (arg == "--root") {
            if (!takeValue() || value.empty()) return fail("--root needs a directory");
            o.root = value;
            o.rootGiven = true;
        } else if (arg == "--depth") {
            if (!takeValue()) return fail("--depth needs a number");
            int n = -1;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || p != value.data() + value.size() || n < 0)
                return fail("--depth needs a number of levels, 0 or more: '" + value + "'");
            o.depth = n;
        } else if (arg == "--screenshot") {
            if (!takeValue() || value.empty()) return fail("--screenshot needs a file name");
            o.screenshot = value;
        } else if (arg == "--delete") {
            if (!takeValue() || value.empty()) return fail("--delete needs a category path");
            o.deletes.push_back(value);
        } else if (arg == "--yes" && flagOnly()) {
            o.yes = true;
        } else if (arg == "--disk-usage" && flagOnly()) {
            o.diskUsage = true;
        } else if (arg == "--palette") {
            if (!takeValue() || (value != "dark" && value != "light"))
                return fail("--palette takes dark or light");
            o.palette = value;
        } else if (arg == "--chart") {
            if (!takeValue() || (value != "pie" && value != "rings"))
                return fail("--chart takes pie or rings");
            o.chart = value;
        } else if (arg == "--screenshot-edit") {
            if (!takeValue() || value.empty()) return fail("--screenshot-edit needs a category path");
            o.screenshotEdit = value;
        } else if (arg == "--idiom") {
            if (!takeValue() || (value != "pad" && value != "phone"))
                return fail("--idiom takes pad or phone");
            o.idiom = value;
        } else if (arg == "--load") {
            if (!takeValue() || value.empty()) return fail("--load needs a file (- for standard input)");
            o.load = value;
        } else if (arg == "--compare") {
            if (!takeValue() || value.empty()) return fail("--compare needs a saved scan");
            o.compare = value;
        } else if (arg == "--export-ncdu") {
            if (!takeValue() || value.empty())
                return fail("--export-ncdu needs a file (- for standard output)");
            o.exportNcdu = value;
        } else {
            return fail("unrecognised option '" + args[i] + "'");
        }
    }
    if (!o.load.empty()) {
        // A saved scan is not this machine's tree: nothing to scan or delete in it.
        if (o.rootGiven) return fail("--load and --root exclude each other");
        if (!o.deletes.empty())
            return fail("--load and --delete exclude each other: the tree is not this machine's");
        if (o.diskUsage)
            return fail("--load and --disk-usage exclude each other: the saved scan has its sizes");
    }
    if (o.load == "-" && o.compare == "-")
        return fail("--load and --compare cannot both read standard input");
    if (!o.compare.empty() && o.mode == Options::Mode::Tui)
        return fail("--compare and --tui exclude each other: the terminal browser shows no changes");
    if (!o.screenshotEdit.empty() && o.screenshot.empty())
        return fail("--screenshot-edit needs --screenshot FILE");
    return out;
}
