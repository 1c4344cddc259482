// Builds a deterministic synthetic file tree for the scan benchmarks: by
// default about 1,000,000 regular files in 100,000 directories, names of 8 to
// 30 characters, files nested 3 to 10 levels deep, a spread of sizes (sparse,
// so the tree takes little disk), a few symbolic and hard links and, with
// --device, a device layout (private/var/mobile/..., var -> private/var, app
// folders with a bundle and an Info.plist that names the app).
//
// --shape picks another tree of the same number of files:
//   home     folders of 5 to 50 files, files 3 to 8 levels deep
//   folder   every file in one folder
//   device   the device layout with a dpkg database (--packages packages,
//            each owning files of its own under usr/, Library/ and Applications/)
//   deep     a chain of --depth folders, --chain-files files in each, and
//            the rest of the files home-like beside it
//   copy     the folders, names, sizes (sparse) and symbolic links of --from DIR
//
// Every name, size and placement is a function of the seed, so two runs with
// the same options build the same tree. Directories are made level by level
// and files directory by directory, on many threads.
//
// usage: bench_make_tree [--shape S] [--files N] [--dirs N] [--device] [--depth N] [--chain-files N]
//                        [--packages N] [--from DIR] [--threads N] [--seed N] DIR
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next() { return mix(state++); }
    // Uniform in [0, n).
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    // Uniform in [lo, hi].
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

uint64_t hash3(uint64_t seed, uint64_t a, uint64_t b) {
    return mix(mix(seed ^ mix(a)) ^ b);
}

constexpr int kMaxDirDepth = 9;     // files sit at most one level below
constexpr int kMinFileDirDepth = 2; // files sit at least three levels deep
// The home-like shape: files 3 to 8 levels deep, 5 to 50 a folder.
constexpr int kHomeMaxDirDepth = 7;
constexpr uint32_t kHomeMinFiles = 5, kHomeMaxFiles = 50;

struct Dir {
    std::string path; // relative to the tree root
    int depth = 0;    // components in path
    uint32_t subdirs = 0;
    uint32_t files = 0;
};

struct Options {
    std::string shape = "bench";
    uint64_t files = 1000000;
    uint64_t dirs = 0; // default files / 10
    bool device = false;
    uint64_t depth = 10000;  // deep: the chain's folders
    uint64_t chainFiles = 2; // deep: files in each of them
    uint64_t packages = 300; // device: dpkg packages
    std::string from;        // copy: the tree copied
    unsigned threads = 0;
    uint64_t seed = 20260101;
    std::string root;
};

[[noreturn]] void usage(const char* message) {
    if (message) std::fprintf(stderr, "bench_make_tree: %s\n", message);
    std::fprintf(
        stderr,
        "usage: bench_make_tree [--shape bench|home|folder|device|deep|copy] [--files N] [--dirs N]\n"
        "                       [--device] [--depth N] [--chain-files N] [--packages N] [--from DIR]\n"
        "                       [--threads N] [--seed N] DIR\n");
    std::exit(2);
}

uint64_t number(const char* s) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno || !end || *end || end == s) usage("not a number");
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc) usage("option needs a value");
            return number(argv[++i]);
        };
        if (a == "--shape") {
            if (i + 1 >= argc) usage("option needs a value");
            o.shape = argv[++i];
        } else if (a == "--from") {
            if (i + 1 >= argc) usage("option needs a value");
            o.from = argv[++i];
        } else if (a == "--depth")
            o.depth = value();
        else if (a == "--chain-files")
            o.chainFiles = value();
        else if (a == "--packages")
            o.packages = value();
        else if (a == "--files")
            o.files = value();
        else if (a == "--dirs")
            o.dirs = value();
        else if (a == "--device")
            o.device = true;
        else if (a == "--threads")
            o.threads = static_cast<unsigned>(value());
        else if (a == "--seed")
            o.seed = value();
        else if (a == "--help" || a == "-h")
            usage(nullptr);
        else if (!a.empty() && a[0] == '-')
            usage("unknown option");
        else if (o.root.empty())
            o.root = a;
        else
            usage("one folder only");
    }
    if (o.root.empty()) usage("no folder given");
    static const std::string_view kShapes[] = {"bench", "home", "folder", "device", "deep", "copy"};
    if (std::find(std::begin(kShapes), std::end(kShapes), o.shape) == std::end(kShapes))
        usage("unknown shape");
    if (o.shape == "device") o.device = true;
    if (o.shape == "copy" && o.from.empty()) usage("--shape copy needs --from DIR");
    if (!o.dirs) o.dirs = std::max<uint64_t>(1, o.files / 10);
    if (!o.threads) o.threads = std::max(1u, std::thread::hardware_concurrency());
    return o;
}

std::string base36(uint64_t v) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    do {
        s.insert(s.begin(), digits[v % 36]);
        v /= 36;
    } while (v);
    return s;
}

// Name lengths of 8 to 30, most between 10 and 20 (sum of two uniforms).
size_t nameLength(Rng& r) {
    return 8 + r.between(0, 11) + r.between(0, 11);
}

// A name of the given length that is unique in its folder: a random stem,
// then sep and the entry's number (sep is not in the stem's alphabet, and
// differs between kinds of entry), then ext. About one name in 500 carries a
// two-byte UTF-8 letter.
std::string makeName(Rng& r, size_t length, char sep, uint64_t number, std::string_view ext) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string tail = std::string(1, sep) + base36(number) + std::string(ext);
    std::string stem;
    bool accent = r.below(500) == 0;
    size_t want = length > tail.size() + 1 ? length - tail.size() : 1;
    while (stem.size() < want) {
        if (accent && stem.size() + 2 <= want && stem.size() == 1) {
            stem += "\xc3\xa9"; // é
            continue;
        }
        stem += alphabet[r.below(sizeof alphabet - 1)];
    }
    return stem + tail;
}

const char* const kExtensions[] = {".jpg",   ".png",    ".plist", ".db",      ".txt", ".log",
                                   ".dylib", ".mp3",    ".m4a",   ".json",    ".dat", "",
                                   "",       ".sqlite", ".car",   ".strings", ".js",  ".html"};

std::string fileName(uint64_t seed, size_t dir, uint64_t k) {
    Rng r(hash3(seed, dir, k));
    std::string_view ext = kExtensions[r.below(std::size(kExtensions))];
    return makeName(r, nameLength(r), '_', k, ext);
}

// Apparent sizes: 3% empty, 80% up to 64 KiB, 16.8% up to 16 MiB, 0.2% up to
// 2 GiB, each band log-uniform.
uint64_t fileSize(uint64_t seed, size_t dir, uint64_t k) {
    Rng r(hash3(seed ^ 0x5151, dir, k));
    uint64_t band = r.below(1000);
    double lo, hi;
    if (band < 30) return 0;
    if (band < 830)
        lo = 16, hi = 65536;
    else if (band < 998)
        lo = 65536, hi = 16777216;
    else
        lo = 16777216, hi = 2147483648.0;
    return static_cast<uint64_t>(std::exp(std::log(lo) + r.unit() * (std::log(hi) - std::log(lo))));
}

// The folders that the synthetic directories hang from in the device layout.
const char* const kDeviceBases[] = {
    "private/var/mobile/Media/DCIM/100APPLE",
    "private/var/mobile/Media/iTunes_Control/Music",
    "private/var/mobile/Library/Caches",
    "private/var/mobile/Library/SMS/Attachments",
    "private/var/mobile/Containers/Data/Application/3F2A9C1E-7B4D-4E8A-9C2B-1D5E6F7A8B9C/Documents",
    "private/var/mobile/Containers/Bundle/Application/8C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F/Game.app",
    "private/var/mobile/Applications/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/Documents",
    "private/var/root/Library",
    "private/var/log",
    "private/var/tmp",
    "private/var/stash/_.abc123/Applications",
    "Applications/Editor.app",
    "System/Library/Frameworks",
    "usr/lib",
    "usr/share",
    "usr/bin",
    "Library/MobileSubstrate/DynamicLibraries",
};

// Plans the directory tree: which directories exist, at what depth, with how
// many files each.
std::vector<Dir> planDirs(const Options& o) {
    Rng r(o.seed);
    std::vector<Dir> dirs;
    std::vector<std::vector<size_t>> byDepth(kMaxDirDepth + 1);
    auto addDir = [&](std::string path, int depth) {
        dirs.push_back({std::move(path), depth, 0, 0});
        if (depth <= kMaxDirDepth) byDepth[static_cast<size_t>(depth)].push_back(dirs.size() - 1);
    };
    auto ensure = [&](const std::string& rel) {
        size_t start = 0;
        int depth = 0;
        while (start <= rel.size()) {
            size_t slash = rel.find('/', start);
            std::string prefix = rel.substr(0, slash);
            ++depth;
            bool have = std::any_of(dirs.begin(), dirs.end(), [&](const Dir& d) { return d.path == prefix; });
            if (!have) addDir(prefix, depth);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    };
    if (o.device) {
        for (const char* b : kDeviceBases)
            ensure(b);
    } else {
        for (int i = 0; i < 12; ++i)
            ensure("top-" + base36(static_cast<uint64_t>(i)));
    }
    // Every directory depth has at least one directory to hang from.
    while (byDepth[kMaxDirDepth].empty() && dirs.size() < o.dirs) {
        for (int d = 1; d <= kMaxDirDepth; ++d) {
            if (!byDepth[static_cast<size_t>(d)].empty()) continue;
            const Dir& parent = dirs[byDepth[static_cast<size_t>(d - 1)].front()];
            addDir(parent.path + "/spine-" + base36(static_cast<uint64_t>(d)), d);
        }
    }
    // The rest: depth d with weight 2^d (a tree whose folders have a few
    // subfolders each), under a random folder one level up.
    double weights[kMaxDirDepth + 1] = {};
    double total = 0;
    for (int d = 1; d <= kMaxDirDepth; ++d)
        total += weights[d] = std::pow(2.0, d);
    while (dirs.size() < o.dirs) {
        double u = r.unit() * total;
        int depth = 1;
        while (depth < kMaxDirDepth && u >= weights[depth])
            u -= weights[depth++];
        // A device has a fixed top level: nothing new is made there.
        if (depth == 1 && o.device) continue;
        const auto& parents = byDepth[static_cast<size_t>(depth - 1)];
        size_t parent = depth == 1 ? SIZE_MAX : parents[r.below(parents.size())];
        std::string name =
            makeName(r, nameLength(r), '-', parent == SIZE_MAX ? dirs.size() : dirs[parent].subdirs, "");
        std::string path = parent == SIZE_MAX ? name : dirs[parent].path + "/" + name;
        if (parent != SIZE_MAX) ++dirs[parent].subdirs;
        addDir(std::move(path), depth);
    }
    return dirs;
}

// Folders of a device that hold only folders: the app and container
// locations (each entry there is an app).
bool holdsFoldersOnly(std::string_view path) {
    static const std::string_view kOnlyFolders[] = {
        "private/var",
        "private/var/mobile",
        "private/var/mobile/Applications",
        "private/var/mobile/Containers",
        "private/var/mobile/Containers/Bundle",
        "private/var/mobile/Containers/Bundle/Application",
        "private/var/mobile/Containers/Data",
        "private/var/mobile/Containers/Data/Application",
    };
    return std::find(std::begin(kOnlyFolders), std::end(kOnlyFolders), path) != std::end(kOnlyFolders);
}

// Spreads `files` over the directories deep enough to hold them: 10% get
// none, the rest a Pareto-like share (a few folders with thousands of files,
// most with a handful).
void planFiles(std::vector<Dir>& dirs, uint64_t files, uint64_t seed) {
    Rng r(seed ^ 0xf11e5);
    std::vector<double> w(dirs.size(), 0.0);
    double total = 0;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i].depth < kMinFileDirDepth || holdsFoldersOnly(dirs[i].path)) continue;
        if (r.below(10) == 0) continue;
        double u = 1.0 - r.unit();                        // (0, 1]
        w[i] = std::min(std::pow(u, -1.0 / 1.3), 4000.0); // Pareto, alpha 1.3, capped
        total += w[i];
    }
    if (total == 0) { // tiny trees: put everything in the deepest folder
        w.back() = 1;
        total = 1;
    }
    double cum = 0;
    uint64_t given = 0;
    for (size_t i = 0; i < dirs.size(); ++i) {
        cum += w[i];
        uint64_t upto = static_cast<uint64_t>(std::llround(static_cast<double>(files) * (cum / total)));
        upto = std::min(upto, files);
        dirs[i].files = static_cast<uint32_t>(upto - given);
        given = upto;
    }
    dirs.back().files += static_cast<uint32_t>(files - given);
}

// The home-like shape: folders of 5 to 50 files, files 3 to 8 levels deep,
// under a dozen top folders. Deeper levels are more likely, as in a tree
// whose folders have a few subfolders each.
std::vector<Dir> planHome(uint64_t files, uint64_t seed, const std::string& under) {
    Rng r(seed ^ 0x40e);
    std::vector<Dir> dirs;
    std::vector<std::vector<size_t>> byDepth(kHomeMaxDirDepth + 1);
    auto addDir = [&](size_t parent, std::string name, uint32_t count) {
        std::string path =
            parent == SIZE_MAX ? (under.empty() ? name : under + "/" + name) : dirs[parent].path + "/" + name;
        int depth = parent == SIZE_MAX ? (under.empty() ? 1 : 2) : dirs[parent].depth + 1;
        if (parent != SIZE_MAX) ++dirs[parent].subdirs;
        dirs.push_back({std::move(path), depth, 0, count});
        byDepth[static_cast<size_t>(depth - (under.empty() ? 0 : 1))].push_back(dirs.size() - 1);
    };
    if (!under.empty()) dirs.push_back({under, 1, 0, 0});
    for (uint64_t i = 0; i < 12; ++i)
        addDir(SIZE_MAX, "home-" + base36(i), 0);
    double weights[kHomeMaxDirDepth + 1] = {};
    double total = 0;
    for (int d = 2; d <= kHomeMaxDirDepth; ++d)
        total += weights[d] = std::pow(1.8, d);
    uint64_t given = 0;
    while (given < files) {
        double u = r.unit() * total;
        int depth = 2;
        while (depth < kHomeMaxDirDepth && u >= weights[depth])
            u -= weights[depth++];
        // The deepest level that has a folder to hang from.
        while (byDepth[static_cast<size_t>(depth - 1)].empty())
            --depth;
        const auto& parents = byDepth[static_cast<size_t>(depth - 1)];
        size_t parent = parents[r.below(parents.size())];
        auto count =
            static_cast<uint32_t>(std::min<uint64_t>(files - given, r.between(kHomeMinFiles, kHomeMaxFiles)));
        addDir(parent, makeName(r, nameLength(r), '-', dirs[parent].subdirs, ""), count);
        given += count;
    }
    return dirs;
}

// Makes each folder of rel that is missing, from the start.
void makeFolders(int rootFd, const std::string& rel) {
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
        mkdirat(rootFd, rel.substr(0, slash).c_str(), 0755);
    mkdirat(rootFd, rel.c_str(), 0755);
}

template <class F> void parallelFor(size_t n, unsigned threads, F&& f) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
                f(i);
        });
    for (auto& t : pool)
        t.join();
}

std::atomic<bool> failed{false};

void fail(const std::string& what) {
    std::fprintf(stderr, "bench_make_tree: %s: %s\n", what.c_str(), std::strerror(errno));
    failed = true;
}

// A regular file of the given size (sparse), relative to fd.
bool makeFile(int fd, const std::string& name, uint64_t size) {
    int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f < 0) return false;
    bool ok = !size || ftruncate(f, static_cast<off_t>(size)) == 0;
    close(f);
    return ok;
}

bool writeFile(int rootFd, const std::string& rel, const std::string& text) {
    int fd = openat(rootFd, rel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

struct Made {
    uint64_t files = 0, dirs = 0, bytes = 0, links = 0, deepest = 0;
};

// A chain of `depth` folders named "d" under "chain", each holding o.chainFiles files,
// made through descriptors (its paths are far longer than PATH_MAX).
Made makeChain(int rootFd, const Options& o) {
    Made m;
    if (mkdirat(rootFd, "chain", 0755) != 0 && errno != EEXIST) {
        fail("chain");
        return m;
    }
    int fd = openat(rootFd, "chain", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (uint64_t level = 0; fd >= 0 && level < o.depth; ++level) {
        for (uint64_t k = 0; k < o.chainFiles; ++k) {
            uint64_t size = fileSize(o.seed ^ 0xc4a1, level, k);
            if (!makeFile(fd, fileName(o.seed ^ 0xc4a1, level, k), size)) fail("chain file");
            ++m.files;
            m.bytes += size;
        }
        const std::string name = "d";
        if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) fail("chain folder");
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        ++m.dirs;
    }
    if (fd >= 0) close(fd);
    return m;
}

// A dpkg database of o.packages packages under private/var/lib/dpkg (the
// device's /var/lib/dpkg through var -> private/var), each owning files of
// its own that the tree holds: substrate libraries, a library folder, a tool
// with its data, or an app.
Made makeDpkgDatabase(int rootFd, const Options& o) {
    Made m;
    const std::string admin = "private/var/lib/dpkg";
    makeFolders(rootFd, admin + "/info");
    makeFolders(rootFd, admin + "/updates");
    makeFolders(rootFd, "Library/MobileSubstrate/DynamicLibraries");
    std::string status;
    Rng r(o.seed ^ 0xd9c6);
    for (uint64_t p = 0; p < o.packages; ++p) {
        std::string name = "com.bench.package" + base36(p);
        std::string title = "Package" + base36(p);
        std::vector<std::string> folders{"/usr",
                                         "/usr/lib",
                                         "/usr/share",
                                         "/usr/bin",
                                         "/Library",
                                         "/Library/MobileSubstrate",
                                         "/Library/MobileSubstrate/DynamicLibraries",
                                         "/Applications"};
        std::vector<std::string> owned;
        std::string folder;
        switch (p % 4) {
        case 0:
            owned = {"/Library/MobileSubstrate/DynamicLibraries/" + title + ".dylib",
                     "/Library/MobileSubstrate/DynamicLibraries/" + title + ".plist"};
            break;
        case 1:
            folder = "/usr/lib/" + name;
            break;
        case 2:
            owned = {"/usr/bin/" + title + "-tool"};
            folder = "/usr/share/" + name;
            break;
        default:
            folder = "/Applications/" + title + ".app";
            break;
        }
        if (!folder.empty()) {
            folders.push_back(folder);
            makeFolders(rootFd, folder.substr(1));
            for (uint64_t k = 0, n = r.between(5, 60); k < n; ++k)
                owned.push_back(folder + "/" + fileName(o.seed ^ 0xd9c6, p, k));
        }
        std::string list = "/.\n";
        for (const auto& f : folders)
            list += f + "\n";
        for (size_t k = 0; k < owned.size(); ++k) {
            uint64_t size = fileSize(o.seed ^ 0xd9c6, p, k);
            if (!makeFile(rootFd, owned[k].substr(1), size)) fail(owned[k]);
            list += owned[k] + "\n";
            ++m.files;
            m.bytes += size;
        }
        if (!writeFile(rootFd, admin + "/info/" + name + ".list", list)) fail(name + ".list");
        status += "Package: " + name +
                  "\nStatus: install ok installed\nPriority: optional\nSection: Tweaks\n"
                  "Installed-Size: " +
                  std::to_string(owned.size() * 16) +
                  "\nMaintainer: Bench <bench@example.com>\nArchitecture: all\nVersion: 1.0-" +
                  std::to_string(p) + "\nDescription: a package of the benchmark tree\n\n";
    }
    if (!writeFile(rootFd, admin + "/status", status) || !writeFile(rootFd, admin + "/available", ""))
        fail(admin + "/status");
    // The database's own files: a list per package, the status and available.
    m.files += o.packages + 2;
    return m;
}

// The folders, names, sizes (as sparse files) and symbolic links of from,
// on this file system only; other kinds of entry are left out.
Made copyTree(int rootFd, const std::string& from) {
    namespace fs = std::filesystem;
    Made m;
    std::error_code ec;
    struct stat top;
    if (stat(from.c_str(), &top) != 0) {
        fail(from);
        return m;
    }
    fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::string rel = e.path().lexically_relative(from).string();
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != top.st_dev) {
                it.disable_recursion_pending();
                continue;
            }
            if (mkdirat(rootFd, rel.c_str(), 0755) != 0 && errno != EEXIST) fail(rel);
            ++m.dirs;
        } else if (S_ISREG(st.st_mode)) {
            if (!makeFile(rootFd, rel, static_cast<uint64_t>(st.st_size))) fail(rel);
            ++m.files;
            m.deepest = std::max<uint64_t>(m.deepest, static_cast<uint64_t>(it.depth()) + 1);
            m.bytes += static_cast<uint64_t>(st.st_size);
        } else if (S_ISLNK(st.st_mode)) {
            auto target = fs::read_symlink(e.path(), ec);
            if (!ec && symlinkat(target.c_str(), rootFd, rel.c_str()) != 0)
                fail(rel);
            else if (!ec)
                ++m.links;
            ec.clear();
        }
    }
    if (ec) std::fprintf(stderr, "bench_make_tree: %s: %s\n", from.c_str(), ec.message().c_str());
    return m;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    auto t0 = std::chrono::steady_clock::now();

    if (mkdir(o.root.c_str(), 0755) != 0 && errno != EEXIST) {
        fail(o.root);
        return 1;
    }
    int rootFd = open(o.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        fail(o.root);
        return 1;
    }

    auto report = [&](size_t dirCount, uint64_t regular, uint64_t hard, uint64_t sym, uint64_t deepest,
                      uint64_t bytes) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf(
            "tree %s: %zu directories, %llu regular-file entries (%llu of them hard links), %llu symbolic "
            "links, files up to depth %llu, %.1f GiB apparent, shape %s, built in %.1f s on %u threads\n",
            o.root.c_str(), dirCount, static_cast<unsigned long long>(regular),
            static_cast<unsigned long long>(hard), static_cast<unsigned long long>(sym),
            static_cast<unsigned long long>(deepest), static_cast<double>(bytes) / (1024.0 * 1024 * 1024),
            o.shape.c_str(), seconds, o.threads);
    };
    if (o.shape == "copy") {
        Made m = copyTree(rootFd, o.from);
        close(rootFd);
        report(m.dirs, m.files, 0, m.links, m.deepest, m.bytes);
        return failed ? 1 : 0;
    }

    // The deep shape's chain holds some of the files; the rest are the bulk.
    uint64_t chained = o.shape == "deep" ? o.depth * o.chainFiles : 0;
    uint64_t bulk = o.files > chained ? o.files - chained : 0;
    // Hard links are some of the regular-file entries: one in a thousand.
    uint64_t hardLinks = bulk >= 1000 ? bulk / 1000 : 0;
    std::vector<Dir> dirs;
    if (o.shape == "home" || o.shape == "deep") {
        dirs = planHome(bulk - hardLinks, o.seed, o.shape == "deep" ? "bulk" : "");
    } else if (o.shape == "folder") {
        dirs.push_back({"folder", 1, 0, static_cast<uint32_t>(bulk - hardLinks)});
    } else {
        dirs = planDirs(o);
        planFiles(dirs, bulk - hardLinks, o.seed);
    }

    // Directories, one level at a time (a parent exists before its children).
    for (int depth = 1; depth <= kMaxDirDepth; ++depth) {
        std::vector<size_t> level;
        for (size_t i = 0; i < dirs.size(); ++i)
            if (dirs[i].depth == depth) level.push_back(i);
        parallelFor(level.size(), o.threads, [&](size_t j) {
            if (mkdirat(rootFd, dirs[level[j]].path.c_str(), 0755) != 0 && errno != EEXIST)
                fail(dirs[level[j]].path);
        });
    }

    // Files, one directory per task; sizes are set with ftruncate, so the
    // files are sparse.
    std::atomic<uint64_t> apparent{0};
    parallelFor(dirs.size(), o.threads, [&](size_t i) {
        const Dir& d = dirs[i];
        if (!d.files) return;
        int dfd = openat(rootFd, d.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return fail(d.path);
        uint64_t sum = 0;
        for (uint32_t k = 0; k < d.files; ++k) {
            std::string name = fileName(o.seed, i, k);
            int fd = openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                fail(d.path + "/" + name);
                break;
            }
            uint64_t size = fileSize(o.seed, i, k);
            if (size && ftruncate(fd, static_cast<off_t>(size)) != 0) fail(d.path + "/" + name);
            close(fd);
            sum += size;
        }
        close(dfd);
        apparent += sum;
    });

    // Hard links to random files, in random other folders; symbolic links to
    // files, to folders and to nothing.
    Rng r(o.seed ^ 0x11a);
    std::vector<size_t> withFiles;
    for (size_t i = 0; i < dirs.size(); ++i)
        if (dirs[i].files) withFiles.push_back(i);
    uint64_t madeHard = 0, madeSym = 0;
    for (uint64_t m = 0; m < hardLinks && !withFiles.empty(); ++m) {
        size_t from = withFiles[r.below(withFiles.size())];
        uint64_t k = r.below(dirs[from].files);
        size_t to = withFiles[r.below(withFiles.size())];
        std::string target = dirs[from].path + "/" + fileName(o.seed, from, k);
        std::string link = dirs[to].path + "/" + makeName(r, nameLength(r), '~', m, ".lnk");
        if (linkat(rootFd, target.c_str(), rootFd, link.c_str(), 0) != 0)
            fail(link);
        else {
            ++madeHard;
            apparent += fileSize(o.seed, from, k);
        }
    }
    uint64_t symLinks = std::max<uint64_t>(3, o.files / 2000);
    for (uint64_t m = 0; m < symLinks && !withFiles.empty(); ++m) {
        size_t at = withFiles[r.below(withFiles.size())];
        std::string target;
        switch (m % 3) {
        case 0:
            target = fileName(o.seed, at, r.below(dirs[at].files));
            break; // a file beside it
        case 1:
            target = "/" + dirs[r.below(dirs.size())].path;
            break; // a folder, absolute
        default:
            target = "../missing-" + base36(m);
            break; // nothing
        }
        std::string link = dirs[at].path + "/" + makeName(r, nameLength(r), '=', m, "");
        if (symlinkat(target.c_str(), rootFd, link.c_str()) != 0)
            fail(link);
        else
            ++madeSym;
    }
    uint64_t appFiles = 0;
    if (o.device) {
        // Every folder directly in an app location is an app: it gets a
        // bundle with an Info.plist that names it, as on a device.
        for (size_t i = 0; i < dirs.size(); ++i) {
            std::string_view path = dirs[i].path;
            size_t slash = path.rfind('/');
            if (slash == std::string_view::npos) continue;
            std::string_view parent = path.substr(0, slash);
            if (parent != "private/var/mobile/Applications" &&
                parent != "private/var/mobile/Containers/Bundle/Application")
                continue;
            std::string app = "App" + base36(i);
            std::string bundle = dirs[i].path + "/" + app + ".app";
            if (mkdirat(rootFd, bundle.c_str(), 0755) != 0 && errno != EEXIST) {
                fail(bundle);
                continue;
            }
            std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\">\n<dict>\n"
                                "\t<key>CFBundleDisplayName</key>\n\t<string>" +
                                app +
                                "</string>\n"
                                "\t<key>CFBundleIdentifier</key>\n\t<string>com.example." +
                                app +
                                "</string>\n"
                                "</dict>\n</plist>\n";
            std::string file = bundle + "/Info.plist";
            int fd = openat(rootFd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, plist.data(), plist.size()) != static_cast<ssize_t>(plist.size()))
                fail(file);
            if (fd >= 0) close(fd);
            apparent += plist.size();
            ++appFiles;
        }
        const char* const links[][2] = {
            {"private/var", "var"}, {"private/var/tmp", "tmp"}, {"private/etc", "etc"}};
        mkdirat(rootFd, "private/etc", 0755);
        for (const auto& l : links) {
            if (symlinkat(l[0], rootFd, l[1]) != 0 && errno != EEXIST)
                fail(l[1]);
            else
                ++madeSym;
        }
    }
    Made extra;
    if (o.shape == "device") extra = makeDpkgDatabase(rootFd, o);
    uint64_t deepest = 0;
    if (o.shape == "deep") {
        extra = makeChain(rootFd, o);
        deepest = o.depth + 1;
    }
    close(rootFd);

    uint64_t regular = appFiles + extra.files;
    for (const Dir& d : dirs) {
        regular += d.files;
        if (d.files) deepest = std::max(deepest, static_cast<uint64_t>(d.depth) + 1);
    }
    report(dirs.size() + appFiles + extra.dirs, regular + madeHard, madeHard, madeSym, deepest,
           apparent.load() + extra.bytes);
    return failed ? 1 : 0;
}
