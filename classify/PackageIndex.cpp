#include "classify/PackageIndex.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include "classify/CanonicalPathCache.h"
#include "classify/CommandRunner.h"
#include "classify/DpkgCommand.h"
#include "classify/ScanIndexes.h"
#include "model/CategoryNames.h"
#include "platform/dispatch/OrderedApply.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathText.h"

namespace {

// Bytes of package names handed to one batched listing, well below the
// argument size limit.
constexpr size_t kBatchArgumentBytes = 64 * 1024;

struct Package {
    std::string name;
    std::string line; // the package line it came from, for the log
};

// Reads the stream line by line with no length limit; the newline ending a
// line is dropped (a last line without one is kept whole).
template <class Handle> void readLines(FILE* stream, Handle&& handle) {
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&buffer, &capacity, stream)) >= 0) {
        std::string_view line(buffer, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        handle(line);
    }
    free(buffer);
}

CommandStream startDpkg(const ArgumentVector& argv, bool discardErrors) {
    CommandOptions options{untranslatedEnvironment(), discardErrors};
    return openCommandPipe("dpkg", argv.argv(), options);
}

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "stopped by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// What dpkg reads for the index must be regular files (or absent): a FIFO
// or device there would block it.
bool regularOrAbsent(const std::string& hostPath) {
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// A package's file list in the database, which "dpkg -L" reads.
bool fileListReadable(const std::string& adminDirectory, const Package& package) {
    if (package.name.find('/') != std::string::npos) return false;
    return regularOrAbsent(adminDirectory + "/info/" + package.name + ".list");
}

// dpkg on this machine takes the device's architectures for foreign ones
// and names such packages "name:arch"; the device's own dpkg says "name". The
// qualifier goes wherever the name alone is one package, which dpkg then
// accepts; two architectures of one package keep it.
void unqualifyPackageNames(std::vector<Package>& packages) {
    std::unordered_map<std::string, size_t> instances;
    for (const auto& p : packages)
        ++instances[p.name.substr(0, p.name.find(':'))];
    for (auto& p : packages) {
        size_t colon = p.name.find(':');
        if (colon != std::string::npos && instances[p.name.substr(0, colon)] == 1) p.name.resize(colon);
    }
}

std::vector<Package> listPackages(const std::string& database, std::vector<std::string>& failures) {
    std::vector<Package> packages;
    std::string admin = dpkgAdminDirectory(database);
    if (!regularOrAbsent(admin + "/status")) {
        failures.push_back("package index: " + admin + "/status is not a regular file");
        foundation::NSLog("Package index not built: %@/status is not a regular file", admin);
        return packages;
    }
    ArgumentVector argv(dpkgArguments({"-l"}, database));
    CommandStream listing = startDpkg(argv, false);
    if (!listing.stream) return packages;
    PackageListingParser parser;
    std::string firstMessage; // the tool's first line, for the log when it fails
    readLines(listing.stream, [&](std::string_view line) {
        if (firstMessage.empty()) firstMessage = line;
        if (auto name = parser.packageOf(line)) packages.push_back({std::move(*name), std::string(line)});
    });
    int status = closeCommandPipe(listing.stream, listing.pid);
    unqualifyPackageNames(packages);
    if (status != 0) {
        failures.push_back("package index: dpkg -l failed (" + describeWaitStatus(status) + ")");
        foundation::NSLog("dpkg -l failed (%@): %@", describeWaitStatus(status), firstMessage);
    }
    std::erase_if(packages, [&](const Package& p) {
        if (fileListReadable(admin, p)) return false;
        foundation::NSLog("Package %@ not listed: its file list is not a regular file", p.name);
        failures.push_back("package index: the file list of " + p.name + " is not a regular file");
        return true;
    });
    return packages;
}

// Lists share most of their directories; each is resolved once per build.
std::unique_ptr<CanonicalPathCache> canonicalPaths;

struct Resolution {
    std::optional<std::string> path;
    int error = 0;
};

// Only absolute lines name listed paths; the tool's messages do not.
bool namesPath(std::string_view line) {
    return !line.empty() && line.front() == '/';
}

Resolution resolveLine(CanonicalPathCache& cache, std::string_view line) {
    Resolution r;
    errno = 0;
    r.path = cache.resolve(line);
    r.error = r.path ? 0 : errno;
    return r;
}

void addResolved(PackageIndex& index, const Package& package, std::string_view line,
                 Resolution&& resolution) {
    auto& resolved = resolution.path;
    if (!resolved) {
        if (resolution.error != ENOENT) foundation::NSLog("Failed resolving %s", line);
        return;
    }
    if (!isUtf8(*resolved) || !isUtf8(package.name)) {
        foundation::NSLog("Exception while parsing dpkg. (%s, %s)", package.line, line);
        return;
    }
    index.set(*resolved, package.name);
}

void addFile(PackageIndex& index, const Package& package, std::string_view line) {
    if (namesPath(line)) addResolved(index, package, line, resolveLine(*canonicalPaths, line));
}

// Resolving is most of the work; long lists are resolved by several threads,
// each with its own cache, and entered in order afterwards. The walk waits
// for the index, so even a few thousand lines are worth sharing: 10,700
// lines took 8 ms on one thread and 3 ms on eight.
constexpr size_t kLinesPerThread = 1024;
constexpr unsigned kMaxThreads = 8;

void addFiles(PackageIndex& index, const std::vector<Package>& packages,
              const std::vector<std::pair<size_t, std::string_view>>& lines) {
    unsigned threads = std::min(kMaxThreads, dispatch::usableCpus());
    threads = static_cast<unsigned>(std::min<size_t>(threads, lines.size() / kLinesPerThread));
    if (threads <= 1) {
        for (const auto& [package, line] : lines)
            addFile(index, packages[package], line);
        return;
    }
    index.reserve(index.size() + lines.size());
    size_t share = (lines.size() + threads - 1) / threads;
    // One producer per chunk besides the caller, which consumes.
    std::vector<CanonicalPathCache> caches(threads + 1);
    dispatch::applyOrdered<std::vector<Resolution>>(
        threads, threads + 1, threads,
        [&](size_t chunk, unsigned worker) {
            size_t begin = chunk * share, end = std::min(lines.size(), begin + share);
            std::vector<Resolution> resolutions;
            resolutions.reserve(end - begin);
            for (size_t i = begin; i < end; ++i)
                resolutions.push_back(resolveLine(caches[worker], lines[i].second));
            return resolutions;
        },
        [&](size_t chunk, std::vector<Resolution>&& resolutions) {
            size_t begin = chunk * share;
            for (size_t i = 0; i < resolutions.size(); ++i)
                addResolved(index, packages[lines[begin + i].first], lines[begin + i].second,
                            std::move(resolutions[i]));
        });
}

void listOnePackage(PackageIndex& index, const std::string& database, const Package& package) {
    // "--" keeps a name from being read as an option.
    ArgumentVector argv(dpkgArguments({"-L", "--", package.name}, database));
    CommandStream files = startDpkg(argv, false);
    if (!files.stream) return;
    readLines(files.stream, [&](std::string_view line) { addFile(index, package, line); });
    closeCommandPipe(files.stream, files.pid);
}

// One "dpkg -L" for packages [first, last): the lists come in argument order,
// separated by empty lines. They are used only when the tool succeeded and
// gave exactly one list per package; otherwise each package is listed alone.
void listBatch(PackageIndex& index, const std::string& database, const std::vector<Package>& packages,
               size_t first, size_t last) {
    std::vector<std::string> args{"-L", "--"};
    for (size_t i = first; i < last; ++i)
        args.push_back(packages[i].name);
    ArgumentVector argv(dpkgArguments(args, database));
    CommandStream files = startDpkg(argv, true);
    std::string output;
    if (files.stream) {
        char buffer[1 << 16];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, files.stream)) > 0)
            output.append(buffer, n);
    }
    int status = closeCommandPipe(files.stream, files.pid);
    std::vector<std::pair<size_t, std::string_view>> lines;
    if (!files.stream || status != 0 || !splitFileLists(output, last - first, lines)) {
        for (size_t i = first; i < last; ++i)
            listOnePackage(index, database, packages[i]);
        return;
    }
    for (auto& line : lines)
        line.first += first;
    addFiles(index, packages, lines);
}

} // namespace

std::optional<std::string> PackageListingParser::packageOf(std::string_view line) {
    if (!pastHeader_) {
        pastHeader_ = !line.empty() && line.front() == '+';
        return std::nullopt;
    }
    // The name is the third piece; a line without one, or whose name is not
    // 7-bit ASCII, names no package. A description in any script does not
    // matter: dpkg prints it as it is, whatever the locale.
    auto pieces = splitPieces(line, ' ');
    if (pieces.size() < 3 || pieces[2].empty() || !isAscii(pieces[2])) return std::nullopt;
    return std::string(pieces[2]);
}

bool splitFileLists(std::string& output, size_t lists,
                    std::vector<std::pair<size_t, std::string_view>>& lines) {
    if (!output.empty() && output.back() != '\n') output += '\n';
    std::vector<size_t> listStarts{0};
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == at) listStarts.push_back(at + 1); // an empty line separates lists
        at = end + 1;
    }
    if (listStarts.size() != lists) return false;
    listStarts.push_back(output.size() + 1);
    for (size_t i = 0; i < lists; ++i) {
        size_t at = listStarts[i], end = listStarts[i + 1] - 1;
        while (at < end) {
            size_t lineEnd = output.find('\n', at);
            std::string_view line = std::string_view(output).substr(at, lineEnd - at);
            if (namesPath(line)) lines.emplace_back(i, line);
            at = lineEnd + 1;
        }
    }
    return true;
}

void buildPackageIndex(ScanIndexes& indexes, PackageListing listing) {
    PackageIndex& index = indexes.packageIndex;
    index = PackageIndex();
    canonicalPaths = std::make_unique<CanonicalPathCache>();
    // A rootless tree's packages are in a database of their own; a path
    // listed in both belongs to the package of the later one.
    for (const std::string& database : dpkgDatabases()) {
        std::vector<Package> packages = listPackages(database, indexes.loadFailures);
        if (listing == PackageListing::OneAtATime) {
            for (const auto& p : packages)
                listOnePackage(index, database, p);
            continue;
        }
        size_t first = 0;
        while (first < packages.size()) {
            size_t last = first, bytes = 0;
            while (last < packages.size() &&
                   (last == first || bytes + packages[last].name.size() < kBatchArgumentBytes))
                bytes += packages[last++].name.size() + 1;
            listBatch(index, database, packages, first, last);
            first = last;
        }
    }
    canonicalPaths.reset();
    indexes.packageFolders.build(index);
}

namespace {

std::string_view folderOf(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::atomic<uint64_t> folderSets{0};

} // namespace

PackageIndex::PackageIndex(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    for (const auto& [path, package] : entries)
        set(path, package);
}

void PackageIndex::reserve(size_t n) {
    size_t slots = 16;
    while (slots / 4 * 3 < n)
        slots *= 2;
    if (slots > slots_.size()) grow(slots);
}

void PackageIndex::grow(size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    for (const Slot& s : old) {
        if (s.length == kEmpty) continue;
        size_t at = s.hash & (slots - 1);
        while (slots_[at].length != kEmpty)
            at = (at + 1) & (slots - 1);
        slots_[at] = s;
    }
}

const PackageIndex::Slot* PackageIndex::slotOf(std::string_view path, uint32_t hash) const {
    size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& s = slots_[at];
        if (s.length == kEmpty) return &s;
        if (s.hash == hash && std::string_view(text_).substr(s.offset, s.length) == path) return &s;
    }
}

void PackageIndex::set(std::string_view path, std::string_view package) {
    // Ranges into the text are 32 bits wide; no real index comes near.
    if (path.size() >= kEmpty || text_.size() + path.size() >= kEmpty) return;
    // A package's paths come one after another: its number is looked up
    // (and its name copied for the look-up) once per run, not per path.
    if (lastPackage_ >= packages_.size() || packages_[lastPackage_] != package) {
        auto [number, added] = packageNumbers_.try_emplace(std::string(package), packages_.size());
        if (added) packages_.emplace_back(package);
        lastPackage_ = number->second;
    }
    if ((size_ + 1) * 4 > slots_.size() * 3) grow(std::max<size_t>(16, slots_.size() * 2));
    auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(path));
    auto* slot = const_cast<Slot*>(slotOf(path, hash));
    if (slot->length == kEmpty) {
        *slot = {static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(path.size()), 0, hash};
        text_.append(path);
        ++size_;
    }
    slot->package = lastPackage_;
}

const std::string* PackageIndex::find(std::string_view path) const {
    if (size_ == 0) return nullptr;
    const Slot* slot = slotOf(path, static_cast<uint32_t>(std::hash<std::string_view>{}(path)));
    return slot->length == kEmpty ? nullptr : &packages_[slot->package];
}

void PackageFolders::build(const PackageIndex& index) {
    folders_.clear();
    index.forEach([this](std::string_view path, const std::string&) { folders_.emplace(folderOf(path)); });
    index_ = &index;
    entries_ = index.size();
    generation_ = ++folderSets;
}

void PackageFolders::clear() {
    std::unordered_set<std::string>().swap(folders_);
    index_ = nullptr;
    entries_ = 0;
    generation_ = 0;
}

bool PackageFolders::mayHold(const PackageIndex& index, std::string_view path) const {
    if (index_ != &index || entries_ != index.size()) return true;
    // A folder's files come one after another: each thread keeps its last
    // folder's answer.
    thread_local uint64_t lastGeneration = 0;
    thread_local std::string lastFolder;
    thread_local bool lastHeld = false;
    std::string_view folder = folderOf(path);
    if (lastGeneration != generation_ || folder != lastFolder) {
        lastFolder.assign(folder);
        lastHeld = folders_.count(lastFolder) != 0;
        lastGeneration = generation_;
    }
    return lastHeld;
}

CategoryPath classifyPackageFile(ScanIndexes& indexes, const std::string& path) {
    const PackageIndex& index = indexes.packageIndex;
    if (index.empty() || !indexes.packageFolders.mayHold(index, path)) return std::nullopt;
    const std::string* package = index.find(path);
    if (!package) return std::nullopt;
    std::string category(category::kCydiaPackages);
    category += '/';
    category.reserve(category.size() + package->size() + path.size());
    category += *package;
    category += path;
    return category;
}
