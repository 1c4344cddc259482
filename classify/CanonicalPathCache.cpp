#include "classify/CanonicalPathCache.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/PathText.h"

namespace {

// Links followed here before the full resolution takes over (it detects loops).
constexpr int kLinkDepth = 8;
// Below this many paths a directory's entries are checked one status call
// each; listing costs about five calls, whatever the directory's size.
constexpr unsigned kListAfter = 4;

// Paths this cache splits itself: absolute, no empty, "." or ".." component.
bool isPlain(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path.size() == 1) return true;
    size_t start = 1;
    for (;;) {
        size_t end = path.find('/', start);
        std::string_view c =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (c.empty() || c == "." || c == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

} // namespace

int CanonicalPathCache::Listing::typeOf(std::string_view name) const {
    auto nameAt = [&](const Entry& e) { return std::string_view(names).substr(e.offset, e.length); };
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [&](const Entry& e, std::string_view n) { return nameAt(e) < n; });
    if (it == entries.end() || nameAt(*it) != name) return -1;
    return it->type;
}

CanonicalPathCache::Directory& CanonicalPathCache::directory(std::string_view devicePath) {
    if (last_ && devicePath == lastDevice_) return *last_;
    lookupKey_.assign(devicePath);
    auto it = directories_.find(lookupKey_);
    if (it == directories_.end()) {
        Directory d;
        errno = 0;
        d.resolved.path = resolve(devicePath);
        d.resolved.error = d.resolved.path ? 0 : errno;
        it = directories_.emplace(std::string(devicePath), std::move(d)).first;
    }
    lastDevice_.assign(devicePath);
    last_ = &it->second; // nodes of an unordered_map stay put
    return it->second;
}

const CanonicalPathCache::Listing& CanonicalPathCache::listing(Directory& d) {
    if (d.listing) return *d.listing;
    d.listing = std::make_unique<Listing>();
    Listing& l = *d.listing;
    // The path is canonical: no component of it is a link.
    DIR* dir = opendir(foundation::hostPath(*d.resolved.path).c_str());
    if (!dir) return l;
    while (struct dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        if (l.names.size() + name.size() >= UINT32_MAX) break;
        l.entries.push_back(
            {static_cast<uint32_t>(l.names.size()), static_cast<uint32_t>(name.size()), entry->d_type});
        l.names.append(name).push_back('\0');
    }
    closedir(dir);
    auto nameAt = [&](const Listing::Entry& e) {
        return std::string_view(l.names).substr(e.offset, e.length);
    };
    std::sort(l.entries.begin(), l.entries.end(),
              [&](const Listing::Entry& a, const Listing::Entry& b) { return nameAt(a) < nameAt(b); });
    l.listed = true;
    return l;
}

// Expands a link whose directory (parent) is canonical: a relative target is
// joined to that directory, ".." at its start taking components off it. Any
// other form is left to the full resolution.
std::optional<std::string> CanonicalPathCache::followLink(const std::string& linkPath,
                                                          const std::string& parent) {
    if (linkDepth_ >= kLinkDepth) return foundation::realpathInRoot(linkPath);
    char buffer[PATH_MAX];
    ssize_t n = readlink(foundation::hostPath(linkPath).c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return foundation::realpathInRoot(linkPath);
    std::string_view target(buffer, static_cast<size_t>(n));
    if (target.back() == '/') return foundation::realpathInRoot(linkPath);
    std::string joined = target.front() == '/' ? std::string() : (parent == "/" ? std::string() : parent);
    bool leading = target.front() != '/';
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = std::min(target.find('/', start), target.size());
        std::string_view c = target.substr(start, end - start);
        start = end + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // Only the canonical directory may be taken apart by hand.
            if (!leading) return foundation::realpathInRoot(linkPath);
            size_t slash = joined.rfind('/');
            joined.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        leading = false;
        joined.append("/").append(c);
    }
    if (joined.empty()) joined = "/";
    ++linkDepth_;
    auto resolved = resolve(joined);
    --linkDepth_;
    return resolved;
}

std::optional<std::string> CanonicalPathCache::resolve(std::string_view devicePath) {
    if (devicePath == "/" || !isPlain(devicePath)) return foundation::realpathInRoot(devicePath);
    size_t slash = devicePath.rfind('/');
    std::string_view parentPath = slash == 0 ? std::string_view("/") : devicePath.substr(0, slash);
    std::string_view name = devicePath.substr(slash + 1);
    Directory& parent = directory(parentPath);
    if (!parent.resolved.path) {
        errno = parent.resolved.error;
        return std::nullopt;
    }
    const std::string& parentCanonical = *parent.resolved.path;
    std::string candidate;
    candidate.reserve(parentCanonical.size() + 1 + name.size());
    candidate = parentCanonical;
    appendSlash(candidate);
    candidate += name;
    // The parent is canonical, so only the last component can be a link.
    int type = DT_UNKNOWN;
    if (parent.listing || ++parent.lookups >= kListAfter) {
        const Listing& entries = listing(parent);
        if (entries.listed) type = entries.typeOf(name);
    }
    if (type < 0) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (lstat(foundation::hostPath(candidate).c_str(), &st) != 0) return std::nullopt;
        type = S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_LNK) return followLink(candidate, parentCanonical);
    return candidate;
}
