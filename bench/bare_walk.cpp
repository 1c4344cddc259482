// The floor for a scan on this machine: a bare walk that lists every
// directory with getdents64 and reads every regular file's size with fstatat,
// building nothing, on one thread or many. bench/scan.sh reports it beside
// the real tools.
//
// usage: bench_bare_walk [--threads N] [--one-file-system] DIR
//   --one-file-system  enter no directory on another file system than DIR's
//                      (as du -x), so a walk of / stays out of /proc and /sys
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// A listed directory's descriptor, kept open while subdirectories wait to be
// opened relative to it (so deep chains cost neither PATH_MAX nor a path
// walk from the root per directory).
struct Parent {
    int fd;
    explicit Parent(int f) : fd(f) {}
    ~Parent() { close(fd); }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
};

struct Pending {
    std::shared_ptr<Parent> parent;
    std::string name;
};

// Directories still to list; shared by the workers, which stop once it is
// empty and nobody is listing.
struct Work {
    std::mutex mutex;
    std::condition_variable more;
    std::vector<Pending> stack;
    unsigned busy = 0;
};

struct Totals {
    uint64_t files = 0, dirs = 0, bytes = 0;
};

// The device the walk stays on, or none.
struct Limit {
    bool oneFileSystem = false;
    dev_t device = 0;
};

void worker(int rootFd, const Limit& limit, Work& work, Totals& out) {
    std::vector<char> buffer(64 * 1024);
    std::vector<std::string> found;
    Totals t;
    for (;;) {
        Pending next;
        {
            std::unique_lock lock(work.mutex);
            work.more.wait(lock, [&] { return !work.stack.empty() || work.busy == 0; });
            if (work.stack.empty()) break;
            next = std::move(work.stack.back());
            work.stack.pop_back();
            ++work.busy;
        }
        int fd = openat(next.parent ? next.parent->fd : rootFd, next.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        next.parent.reset();
        if (fd >= 0 && limit.oneFileSystem) {
            struct stat st;
            if (fstat(fd, &st) != 0 || st.st_dev != limit.device) {
                close(fd);
                fd = -1;
            }
        }
        std::shared_ptr<Parent> self;
        if (fd >= 0) {
            ++t.dirs;
            for (;;) {
                long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
                if (n <= 0) break;
                for (long off = 0; off < n;) {
                    auto* e = reinterpret_cast<LinuxDirent64*>(buffer.data() + off);
                    off += e->d_reclen;
                    const char* name = e->d_name;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                    if (e->d_type == DT_DIR) {
                        found.emplace_back(name);
                    } else if (e->d_type == DT_REG) {
                        struct stat st;
                        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                            t.bytes += static_cast<uint64_t>(st.st_size);
                        ++t.files;
                    }
                }
            }
            if (found.empty())
                close(fd);
            else
                self = std::make_shared<Parent>(fd);
        }
        {
            std::lock_guard lock(work.mutex);
            for (auto& f : found)
                work.stack.push_back({self, std::move(f)});
            --work.busy;
        }
        found.clear();
        work.more.notify_all();
    }
    work.more.notify_all();
    std::lock_guard lock(work.mutex);
    out.files += t.files;
    out.dirs += t.dirs;
    out.bytes += t.bytes;
}

} // namespace

int main(int argc, char** argv) {
    unsigned threads = 1;
    Limit fsLimit;
    std::string root;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--one-file-system")
            fsLimit.oneFileSystem = true;
        else if (!a.empty() && a[0] != '-' && root.empty())
            root = a;
        else {
            std::fprintf(stderr, "usage: bench_bare_walk [--threads N] [--one-file-system] DIR\n");
            return 2;
        }
    }
    if (root.empty() || threads == 0) {
        std::fprintf(stderr, "usage: bench_bare_walk [--threads N] [--one-file-system] DIR\n");
        return 2;
    }
    int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        std::fprintf(stderr, "bench_bare_walk: %s: %s\n", root.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat rootStat;
    if (fstat(rootFd, &rootStat) != 0) {
        std::fprintf(stderr, "bench_bare_walk: %s: %s\n", root.c_str(), std::strerror(errno));
        return 1;
    }
    fsLimit.device = rootStat.st_dev;
    auto t0 = std::chrono::steady_clock::now();
    Work work;
    // Every directory with subdirectories still to open holds a descriptor.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    work.stack.push_back({nullptr, "."});
    Totals totals;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back([&] { worker(rootFd, fsLimit, work, totals); });
    for (auto& t : pool)
        t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%llu files, %llu directories, %llu bytes in %.3f s on %u threads\n",
                static_cast<unsigned long long>(totals.files), static_cast<unsigned long long>(totals.dirs),
                static_cast<unsigned long long>(totals.bytes), s, threads);
    close(rootFd);
    return 0;
}
