#include "platform/foundation/DeviceRoot.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace foundation {

namespace {
struct Root {
    std::string path = "/";
    int fd = -1;
};
Root& root() {
    static Root r;
    return r;
}

std::string_view relativePart(std::string_view devicePath) {
    while (!devicePath.empty() && devicePath.front() == '/')
        devicePath.remove_prefix(1);
    return devicePath;
}

std::vector<std::string> splitComponents(std::string_view p) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        if (j > i) out.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Resolves a device path inside the root by hand, component by component.
std::optional<std::string> resolveByHand(std::string_view devicePath) {
    std::deque<std::string> todo;
    for (auto& c : splitComponents(devicePath))
        todo.push_back(std::move(c));
    std::vector<std::string> done;
    int links = 0;
    auto joined = [&](const std::vector<std::string>& parts) {
        std::string s;
        for (auto& c : parts)
            s += "/" + c;
        return s.empty() ? std::string("/") : s;
    };
    while (!todo.empty()) {
        std::string c = std::move(todo.front());
        todo.pop_front();
        if (c == ".") continue;
        if (c == "..") {
            if (!done.empty()) done.pop_back();
            continue;
        }
        done.push_back(c);
        std::string host = hostPath(joined(done));
        struct stat st;
        if (lstat(host.c_str(), &st) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) {
                errno = ELOOP;
                return std::nullopt;
            }
            std::string target(PATH_MAX, '\0');
            ssize_t n = readlink(host.c_str(), target.data(), target.size());
            if (n < 0) return std::nullopt;
            target.resize(static_cast<size_t>(n));
            done.pop_back();
            if (!target.empty() && target.front() == '/') done.clear();
            auto parts = splitComponents(target);
            todo.insert(todo.begin(), parts.begin(), parts.end());
        } else if (!todo.empty() && !S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return std::nullopt;
        }
    }
    return joined(done);
}
} // namespace

bool setDeviceRoot(const std::string& hostDirectory) {
    char buf[PATH_MAX];
    if (!realpath(hostDirectory.c_str(), buf)) return false;
    int fd = open(buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    Root& r = root();
    if (r.fd >= 0) close(r.fd);
    r.fd = fd;
    r.path = buf;
    return true;
}

const std::string& deviceRoot() {
    return root().path;
}
bool deviceRootIsSlash() {
    return root().path == "/";
}

int deviceRootFd() {
    Root& r = root();
    if (r.fd < 0) r.fd = open(r.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return r.fd;
}

std::string hostPath(std::string_view devicePath) {
    if (deviceRootIsSlash()) return std::string(devicePath);
    std::string out = root().path;
    if (!devicePath.empty() && devicePath.front() != '/') out += '/';
    out += devicePath;
    return out;
}

std::optional<std::string> devicePathOfHost(std::string_view host) {
    const std::string& r = root().path;
    if (r == "/") return std::string(host);
    if (host == r) return std::string("/");
    if (host.size() > r.size() && host.starts_with(r) && host[r.size()] == '/')
        return std::string(host.substr(r.size()));
    return std::nullopt;
}

namespace {
std::atomic<OpenObserver> openObserver{nullptr};
} // namespace

void setOpenObserver(OpenObserver observer) {
    openObserver.store(observer);
}

int openInRoot(std::string_view devicePath, int flags) {
    if (OpenObserver observer = openObserver.load(std::memory_order_relaxed)) observer(devicePath);
    flags |= O_CLOEXEC;
    if (deviceRootIsSlash()) return open(std::string(devicePath).c_str(), flags);
    std::string rel(relativePart(devicePath));
    if (rel.empty()) rel = ".";
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_IN_ROOT;
    long fd = syscall(SYS_openat2, deviceRootFd(), rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    auto resolved = resolveByHand(devicePath);
    if (!resolved) return -1;
    return open(hostPath(*resolved).c_str(), flags);
}

bool statInRoot(std::string_view devicePath, struct stat* st) {
    if (deviceRootIsSlash()) {
        if (OpenObserver observer = openObserver.load(std::memory_order_relaxed)) observer(devicePath);
        return stat(std::string(devicePath).c_str(), st) == 0;
    }
    int fd = openInRoot(devicePath, O_PATH);
    if (fd < 0) return false;
    bool ok = fstat(fd, st) == 0;
    close(fd);
    return ok;
}

std::optional<std::string> realpathInRoot(std::string_view devicePath) {
    if (deviceRootIsSlash()) {
        char buf[PATH_MAX];
        if (!realpath(std::string(devicePath).c_str(), buf)) return std::nullopt;
        return std::string(buf);
    }
    return resolveByHand(devicePath);
}

std::optional<FileSystemInfo> fileSystemAttributes(std::string_view devicePath) {
    int fd = openInRoot(devicePath, O_PATH);
    if (fd < 0) return std::nullopt;
    struct statvfs vfs;
    struct stat st;
    bool ok = fstatvfs(fd, &vfs) == 0 && fstat(fd, &st) == 0;
    close(fd);
    if (!ok) return std::nullopt;
    return FileSystemInfo{static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                          static_cast<uint64_t>(st.st_dev)};
}

} // namespace foundation
