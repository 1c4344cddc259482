#include "scan/DirectoryReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"

namespace {

constexpr size_t kMaxPendingCost = size_t{1} << 14; // entries read ahead and not yet consumed
constexpr size_t kBufferSize = 64 * 1024;
// Entries read between two looks at the cancel request.
constexpr size_t kCancelCheckEntries = 256;

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Kernel file systems that hold no storage; their mount points are not
// entered (/proc/kcore alone would add 128 TB).
bool isPseudoFileSystem(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case 0x62656570UL: // configfs
    case EFIVARFS_MAGIC:
    case 0x65735543UL: // fusectl
    case 0x19800202UL: // mqueue
    case HUGETLBFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case RDTGROUP_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// How many descriptors the process has open.
size_t openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 16;
    size_t n = 0;
    while (struct dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n > 0 ? n - 1 : 0; // not the one listing them
}

// How long a folder waits for a free descriptor before it is given up.
constexpr auto kDescriptorWait = std::chrono::seconds(30);

} // namespace

WalkDirectory::~WalkDirectory() {
    if (int fd = fd_.load(); fd >= 0) close(fd);
    if (atom_) atom_->release();
    // Parents held only by this chain go one by one here: released through
    // their own destructors, a deep chain would recurse once per level.
    std::shared_ptr<WalkDirectory> parent = std::move(parent_);
    while (parent && parent.use_count() == 1) {
        std::shared_ptr<WalkDirectory> next = std::move(parent->parent_);
        parent = std::move(next);
    }
}

DirectoryReader::DirectoryReader(unsigned threads, std::function<bool()> cancelled, bool diskUsage)
    : cancelled_(std::move(cancelled)), diskUsage_(diskUsage), walkBuffer_(kBufferSize) {
    // Of the descriptors still free, a quarter may be held by directories
    // whose subdirectories wait, and each reader (which needs up to two at a
    // time) takes a share of another quarter; the rest stays free for the
    // walk and the classifiers. So a low limit slows the walk down but never
    // starves it.
    struct rlimit limit;
    rlim_t n = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    size_t inUse = openDescriptors();
    size_t spare = n > inUse ? static_cast<size_t>(std::min<rlim_t>(n - inUse, 1 << 16)) : 0;
    fdBudget_ = std::min<size_t>(spare / 4, 4096);
    threads = static_cast<unsigned>(std::min<size_t>(threads, spare / 8));
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { worker(); });
}

void WalkDirectory::releaseListing() {
    std::string().swap(fileNames_);
    std::vector<uint64_t>().swap(fileSizes_);
    std::vector<LinkedFile>().swap(linkedFiles_);
    std::string().swap(categoryText_);
    std::vector<FileCategory>().swap(categories_);
}

DirectoryReader::~DirectoryReader() {
    stop();
}

void DirectoryReader::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
    threads_.clear();
}

void DirectoryReader::classifyAhead(std::function<void(WalkDirectory&)> classify) {
    classify_ = std::move(classify);
    classifying_.store(true, std::memory_order_release);
}

std::shared_ptr<WalkDirectory> DirectoryReader::start(const std::string& devicePath) {
    std::shared_ptr<WalkDirectory> d(new WalkDirectory());
    d->name_ = devicePath;
    d->atom_ = PathAtom::make(nullptr, devicePath);
    d->isSlash_ = devicePath == "/";
    return d;
}

void DirectoryReader::take(const std::shared_ptr<WalkDirectory>& d) {
    int expected = kWaiting;
    if (d->state_.compare_exchange_strong(expected, kReading, std::memory_order_acq_rel)) {
        read(d, walkBuffer_, false);
        return;
    }
    for (int s; (s = d->state_.load(std::memory_order_acquire)) != kRead;)
        d->state_.wait(s);
}

void DirectoryReader::consumed(WalkDirectory& d) {
    if (threads_.empty()) return;
    size_t before = pendingCost_.fetch_sub(d.cost_, std::memory_order_acq_rel);
    // Readers wait only while too much is read ahead; wake them when that ends.
    if (before >= kMaxPendingCost && before - d.cost_ < kMaxPendingCost) {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
}

void DirectoryReader::worker() {
    pthread_setname_np(pthread_self(), "dir reader");
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        std::shared_ptr<WalkDirectory> d;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock,
                       [this] { return stopping_ || (!ahead_.empty() && pendingCost_ < kMaxPendingCost); });
            if (stopping_) return;
            std::pop_heap(ahead_.begin(), ahead_.end(), walkedLater);
            d = std::move(ahead_.back());
            ahead_.pop_back();
        }
        if (!d || (cancelled_ && cancelled_())) continue;
        int expected = kWaiting;
        if (d->state_.compare_exchange_strong(expected, kReading, std::memory_order_acq_rel))
            read(d, buffer, true);
    }
}

bool DirectoryReader::walkedLater(const std::shared_ptr<WalkDirectory>& a,
                                  const std::shared_ptr<WalkDirectory>& b) {
    const WalkDirectory* x = a.get();
    const WalkDirectory* y = b.get();
    if (x->keyHigh_ != y->keyHigh_) return x->keyHigh_ > y->keyHigh_;
    if (x->keyLow_ != y->keyLow_) return x->keyLow_ > y->keyLow_;
    // Up to the same depth: a directory is walked after its ancestors.
    while (x->depth_ > y->depth_) {
        x = x->parent_.get();
        if (x == y) return true;
    }
    while (y->depth_ > x->depth_) {
        y = y->parent_.get();
        if (x == y) return false;
    }
    // Then up to the siblings below the common ancestor.
    while (x != y && x->parent_ != y->parent_) {
        x = x->parent_.get();
        y = y->parent_.get();
    }
    return x->rank_ > y->rank_;
}

int DirectoryReader::openAlongChain(const WalkDirectory& d) {
    // Component by component from the start directory, each relative to the
    // one before, so a path longer than PATH_MAX still opens.
    std::vector<const WalkDirectory*> chain;
    for (const WalkDirectory* x = &d; x; x = x->parent_.get())
        chain.push_back(x);
    int fd = foundation::openInRoot(chain.back()->name_, O_RDONLY | O_DIRECTORY);
    for (size_t i = chain.size() - 1; i-- > 0 && fd >= 0;) {
        int next = openat(fd, chain[i]->name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

int DirectoryReader::openOnce(const WalkDirectory& d) {
    if (!d.parent_) return foundation::openInRoot(d.name_, O_RDONLY | O_DIRECTORY);
    int parentFd = d.parent_->fd_.load(std::memory_order_acquire);
    return parentFd >= 0 ? openat(parentFd, d.name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                         : openAlongChain(d);
}

int DirectoryReader::open(WalkDirectory& d) {
    // Out of descriptors is no reason to skip a folder: others are closed as
    // the readers finish theirs, so it waits for one and tries again.
    int fd = openOnce(d);
    auto pause = std::chrono::microseconds(200);
    for (auto start = std::chrono::steady_clock::now(); fd < 0 && (errno == EMFILE || errno == ENFILE);) {
        if (std::chrono::steady_clock::now() - start > kDescriptorWait) {
            foundation::NSLog("Folder %@ not read: no file descriptor became free", d.atom_->path());
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
        fd = openOnce(d);
    }
    // The parent's descriptor is closed once its last subdirectory is open.
    if (d.parent_ && d.parent_->pendingOpens_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        closeHeld(*d.parent_);
    return fd;
}

void DirectoryReader::keepOrClose(WalkDirectory& d, int fd) {
    d.pendingOpens_.store(d.subdirectories_.size(), std::memory_order_relaxed);
    if (d.subdirectories_.empty() || heldFds_.fetch_add(1, std::memory_order_relaxed) >= fdBudget_) {
        if (!d.subdirectories_.empty()) heldFds_.fetch_sub(1, std::memory_order_relaxed);
        close(fd);
        return;
    }
    d.fd_.store(fd, std::memory_order_release);
}

void DirectoryReader::closeHeld(WalkDirectory& d) {
    int fd = d.fd_.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) {
        close(fd);
        heldFds_.fetch_sub(1, std::memory_order_relaxed);
    }
}

void DirectoryReader::read(const std::shared_ptr<WalkDirectory>& dp, std::vector<char>& buffer, bool ahead) {
    WalkDirectory& d = *dp;
    int fd = open(d);
    d.unreadable_ = fd < 0;
    if (fd >= 0 && isPseudoFileSystem(fd)) {
        close(fd);
        fd = -1;
    }
    size_t cost = 1;
    if (fd >= 0) {
        d.opened_ = true;
        size_t nextCheck = kCancelCheckEntries;
        for (;;) {
            if (cancelled_ && cost >= nextCheck) {
                if (cancelled_()) break;
                nextCheck = cost + kCancelCheckEntries;
            }
            long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                auto* e = reinterpret_cast<LinuxDirent64*>(buffer.data() + off);
                off += e->d_reclen;
                const char* name = e->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                if (d.isSlash_ && std::strcmp(name, ".file") == 0) continue;
                if (e->d_type == DT_DIR) {
                    std::shared_ptr<WalkDirectory> sub(new WalkDirectory());
                    sub->parent_ = dp;
                    sub->name_ = name;
                    sub->atom_ = PathAtom::make(d.atom_, name);
                    d.subdirectories_.push_back(std::move(sub));
                } else if (e->d_type == DT_REG) {
                    // Size 0 when the status cannot be read, as at insertion.
                    struct stat st;
                    bool stated = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                    uint64_t size = !stated      ? 0
                                    : diskUsage_ ? static_cast<uint64_t>(st.st_blocks) * 512
                                                 : static_cast<uint64_t>(st.st_size);
                    // Only files with other names cost a record.
                    if (diskUsage_ && stated && st.st_nlink > 1)
                        d.linkedFiles_.push_back({d.fileSizes_.size(), static_cast<uint64_t>(st.st_dev),
                                                  static_cast<uint64_t>(st.st_ino)});
                    d.fileNames_.append(name, std::strlen(name) + 1);
                    d.fileSizes_.push_back(size);
                }
                ++cost;
            }
        }
        keepOrClose(d, fd);
    }
    d.cost_ = cost;
    uint32_t count = static_cast<uint32_t>(d.subdirectories_.size());
    for (uint32_t i = 0; i < count; ++i) {
        WalkDirectory& sub = *d.subdirectories_[i];
        sub.rank_ = count - 1 - i;
        sub.depth_ = d.depth_ + 1;
        sub.keyHigh_ = d.keyHigh_;
        sub.keyLow_ = d.keyLow_;
        sub.keyEnded_ = d.keyEnded_ || d.depth_ >= 16;
        if (!sub.keyEnded_) {
            uint64_t byte = sub.rank_ < 254 ? sub.rank_ + 1 : 255;
            sub.keyEnded_ = byte == 255;
            if (d.depth_ < 8)
                sub.keyHigh_ |= byte << (56 - 8 * d.depth_);
            else
                sub.keyLow_ |= byte << (56 - 8 * (d.depth_ - 8));
        }
    }
    if (!threads_.empty()) {
        {
            std::lock_guard lock(mutex_);
            pendingCost_.fetch_add(cost, std::memory_order_acq_rel);
            for (auto& sub : d.subdirectories_) {
                ahead_.push_back(sub);
                std::push_heap(ahead_.begin(), ahead_.end(), walkedLater);
            }
        }
        size_t wake = std::min(d.subdirectories_.size(), threads_.size());
        for (size_t i = 0; i < wake; ++i)
            wake_.notify_one();
    }
    if (ahead && d.opened_ && !d.fileSizes_.empty() && classifying_.load(std::memory_order_acquire))
        classify_(d);
    d.state_.store(kRead, std::memory_order_release);
    d.state_.notify_all();
}
