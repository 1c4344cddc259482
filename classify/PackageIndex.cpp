#include "classify/PackageIndex.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "classify/CommandRunner.h"
#include "classify/DpkgCommand.h"
#include "classify/PathText.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"

std::unique_ptr<PackageIndex> packageIndex;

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
template <class Handle>
void readLines(FILE* stream, Handle&& handle) {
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

std::vector<Package> listPackages() {
    std::vector<Package> packages;
    ArgumentVector argv(dpkgArguments({"-l"}));
    CommandStream listing = startDpkg(argv, false);
    if (!listing.stream) return packages;
    bool pastHeader = false;
    readLines(listing.stream, [&](std::string_view line) {
        if (!pastHeader) {
            pastHeader = !line.empty() && line.front() == '+';
            return;
        }
        // Lines that are not 7-bit ASCII or have no third piece name no package.
        if (!isAscii(line)) return;
        auto pieces = splitPieces(line, ' ');
        if (pieces.size() < 3) return;
        packages.push_back({std::string(pieces[2]), std::string(line)});
    });
    closeCommandPipe(listing.stream, listing.pid);
    return packages;
}

void addFile(const Package& package, std::string_view line) {
    // Only absolute lines name listed paths; the tool's messages do not.
    if (line.empty() || line.front() != '/') return;
    errno = 0;
    auto resolved = foundation::realpathInRoot(line);
    if (!resolved) {
        if (errno != ENOENT) foundation::NSLog("Failed resolving %s", line);
        return;
    }
    if (!isUtf8(*resolved) || !isUtf8(package.name)) {
        foundation::NSLog("Exception while parsing dpkg. (%s, %s)", package.line, line);
        return;
    }
    (*packageIndex)[std::move(*resolved)] = package.name;
}

void listOnePackage(const Package& package) {
    ArgumentVector argv(dpkgArguments({"-L", package.name}));
    CommandStream files = startDpkg(argv, false);
    if (!files.stream) return;
    readLines(files.stream, [&](std::string_view line) { addFile(package, line); });
    closeCommandPipe(files.stream, files.pid);
}

// One "dpkg -L" for packages [first, last): the lists come in argument order,
// separated by empty lines. They are used only when the tool succeeded and
// gave exactly one list per package; otherwise each package is listed alone.
void listBatch(const std::vector<Package>& packages, size_t first, size_t last) {
    std::vector<std::string> args{"-L", "--"};
    for (size_t i = first; i < last; ++i) args.push_back(packages[i].name);
    ArgumentVector argv(dpkgArguments(args));
    CommandStream files = startDpkg(argv, true);
    std::vector<std::vector<std::string>> lists(1);
    if (files.stream) {
        readLines(files.stream, [&](std::string_view line) {
            if (line.empty())
                lists.emplace_back();
            else
                lists.back().emplace_back(line);
        });
    }
    int status = closeCommandPipe(files.stream, files.pid);
    if (!files.stream || status != 0 || lists.size() != last - first) {
        for (size_t i = first; i < last; ++i) listOnePackage(packages[i]);
        return;
    }
    for (size_t i = first; i < last; ++i)
        for (const auto& line : lists[i - first]) addFile(packages[i], line);
}

} // namespace

void buildPackageIndex() { buildPackageIndex(PackageListing::Batched); }

void buildPackageIndex(PackageListing listing) {
    packageIndex = std::make_unique<PackageIndex>();
    std::vector<Package> packages = listPackages();
    if (listing == PackageListing::OneAtATime) {
        for (const auto& p : packages) listOnePackage(p);
        return;
    }
    size_t first = 0;
    while (first < packages.size()) {
        size_t last = first, bytes = 0;
        while (last < packages.size() && (last == first || bytes + packages[last].name.size() < kBatchArgumentBytes))
            bytes += packages[last++].name.size() + 1;
        listBatch(packages, first, last);
        first = last;
    }
}

void releasePackageIndex() { packageIndex.reset(); }

CategoryPath classifyPackageFile(const std::string& path) {
    if (!packageIndex) return std::nullopt;
    auto it = packageIndex->find(path);
    if (it == packageIndex->end()) return std::nullopt;
    std::string category = "Cydia Packages/";
    category.reserve(category.size() + it->second.size() + path.size());
    category += it->second;
    category += path;
    return category;
}
