#include "scan/DirectoryReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

#include "model/NodeInserter.h"
#include "model/ZVDNode.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"

namespace {

constexpr size_t kMaxPendingCost = size_t{1} << 14; // entries read ahead and not yet consumed
constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kTextBytesPerEntry = 64;
// Levels of a chain of single folders read ahead of the walk past the
// budget, their status left to the walk, each folder of the chain of at
// most so many entries (so the chain holds little beyond the budget).
constexpr unsigned kChainAhead = 64;
constexpr size_t kChainFolderEntries = 64;
// Checks of a folder's state before the walk sleeps on it: some 50 µs.
constexpr unsigned kSpinChecks = 2000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
// Directories a reader takes off the read-ahead heap in one go, at most.
constexpr size_t kTakenAtOnce = 2;
// Entries read between two looks at the cancel request.
constexpr size_t kCancelCheckEntries = 256;
// Files whose status calls and classification make one piece of work.
constexpr size_t kPieceFiles = 256;
// A listing read this slowly, in all and for each entry, was read from the disk.
constexpr auto kSlowListing = std::chrono::milliseconds(1);
constexpr auto kSlowEntry = std::chrono::microseconds(40);
constexpr unsigned kSlowListingsForExtra = 32;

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

// For tests: every entry's type is taken as unknown, as on file systems
// whose listings do not give it.
std::atomic<bool> typesUnknownForTesting{false};
// For tests: every listing that may leave its status to the walk does.
std::atomic<bool> statusLeftToWalkForTesting{false};

// The type of an entry whose listing did not give it (sshfs, ifuse, NFS,
// XFS without ftype): from its own status, a link staying a link.
// DT_UNKNOWN when the status cannot be read; denied is set when that is
// because the folder cannot be searched.
unsigned char typeFromStatus(int fd, const char* name, bool& denied, PathAtom* folder) {
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return IFTODT(st.st_mode);
    int error = errno;
    if (error == EACCES)
        denied = true;
    else if (error != ENOENT) // gone since the listing: nothing to count
        foundation::NSLog("Entry %@ of %@ left out: its type could not be read (%@)", std::string(name),
                          folder->path(), std::string(std::strerror(error)));
    return DT_UNKNOWN;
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

DirectoryReader::Scratch::Scratch() : buffer(kBufferSize) {}

void DirectoryReader::Scratch::trim() {
    // A very large folder's parts are not kept for the small ones after it.
    constexpr size_t kKeepBytes = size_t{64} << 10;
    if (names.capacity() > kKeepBytes) std::string().swap(names);
    if (lengths.capacity() > kKeepBytes) std::vector<uint8_t>().swap(lengths);
    if (hashes.capacity() * sizeof(uint32_t) > kKeepBytes) std::vector<uint32_t>().swap(hashes);
    if (starts.capacity() * sizeof(size_t) > kKeepBytes) std::vector<size_t>().swap(starts);
    if (subdirectories.capacity() * sizeof(subdirectories[0]) > kKeepBytes)
        std::vector<std::shared_ptr<WalkDirectory>>().swap(subdirectories);
}

DirectoryReader::DirectoryReader(unsigned threads, std::function<bool()> cancelled, bool diskUsage)
    : cancelled_(std::move(cancelled)), diskUsage_(diskUsage) {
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
    // As many again once the listings show that the readers wait for the
    // disk rather than work: more reads in flight then.
    extraReaders_ = static_cast<unsigned>(std::min<size_t>(threads, spare / 8 - threads));
    spinBeforeWait_ = threads > 0 && dispatch::usableCpus() > 2;
    startReaders(threads_, threads);
}

void DirectoryReader::startReaders(std::vector<std::thread>& into, unsigned n) {
    // Where no more threads can be had (a limit on the address space or on
    // processes), fewer read: the walk reads whatever is left itself.
    for (unsigned i = 0; i < n; ++i) {
        try {
            into.emplace_back([this] { worker(); });
        } catch (const std::system_error& e) {
            foundation::NSLog("Reading folders with %@ threads, not %@: no more could be started (%@)",
                              std::to_string(into.size()), std::to_string(n), std::string(e.what()));
            return;
        }
    }
}

void DirectoryReader::noteReadTime(std::chrono::steady_clock::duration elapsed, size_t entries) {
    // Served from memory a listing costs a few microseconds an entry; from
    // the disk, a hundred or more. When a quarter of the listings (not the
    // few a busy machine preempts) are that slow, the extra readers start.
    if (extraReaders_ == 0 || extraStarted_.load(std::memory_order_relaxed)) return;
    unsigned listings = listings_.fetch_add(1, std::memory_order_relaxed) + 1;
    unsigned slow = slowListings_.load(std::memory_order_relaxed);
    if (elapsed >= kSlowListing && elapsed / entries >= kSlowEntry)
        slow = slowListings_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (slow < kSlowListingsForExtra || slow * 4 < listings) return;
    std::lock_guard lock(mutex_);
    if (stopping_ || extraStarted_.exchange(true)) return;
    startReaders(extraThreads_, extraReaders_);
}

void WalkDirectory::releaseListing() {
    std::string().swap(fileNames_);
    std::vector<uint8_t>().swap(nameLengths_);
    std::vector<uint32_t>().swap(nameHashes_);
    std::vector<uint64_t>().swap(fileSizes_);
    std::vector<LinkedFile>().swap(linkedFiles_);
    std::string().swap(categoryText_);
    std::vector<FileCategory>().swap(categories_);
}

namespace {

// Gives back the pages wholly inside the first bytes of data.
void discardPages(const void* data, size_t bytes) {
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// The same for the first n entries of an array that holds them all (one
// left empty holds none).
template <class T> void discardFront(const std::vector<T>& v, size_t n) {
    if (v.size() >= n) discardPages(v.data(), n * sizeof(T));
}

// A listing of fewer names than this keeps all of its memory until
// released; a larger one gives it back some 64k files at a time.
constexpr size_t kDiscardNameBytes = size_t{4} << 20;
constexpr size_t kDiscardFiles = size_t{1} << 16;
std::atomic<bool> discardAlwaysForTesting{false};

} // namespace

void WalkDirectory::setDiscardAlwaysForTesting(bool always) {
    discardAlwaysForTesting.store(always, std::memory_order_relaxed);
}

void WalkDirectory::discardInserted(size_t files, size_t nameBytes) {
    if (!discardAlwaysForTesting.load(std::memory_order_relaxed) &&
        (fileNames_.size() < kDiscardNameBytes || files < discarded_ + kDiscardFiles))
        return;
    discardPages(fileNames_.data(), std::min(nameBytes, fileNames_.size()));
    files = std::min(files, fileSizes_.size());
    discardFront(fileSizes_, files);
    discardFront(nameLengths_, files);
    discardFront(nameHashes_, files);
    discardFront(categories_, files);
    discarded_ = files;
}

DirectoryReader::~DirectoryReader() {
    stop();
}

void DirectoryReader::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wakened_ = idle_;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
    threads_.clear();
    // No more are started once stopping.
    for (auto& t : extraThreads_)
        t.join();
    extraThreads_.clear();
}

struct DirectoryReader::Pieces {
    WalkDirectory* d;
    int fd;
    bool classify;
    const std::vector<size_t>* starts; // where each piece's first name starts
    size_t count;
    std::vector<std::vector<WalkDirectory::LinkedFile>> linked; // by piece
    std::vector<std::string> texts;                             // by piece
    std::atomic<size_t> next{0};
    std::atomic<size_t> helpers{0};
    std::atomic<bool> denied{false}; // a status call met a folder that cannot be searched
};

void DirectoryReader::setTypesUnknownForTesting(bool unknown) {
    typesUnknownForTesting.store(unknown, std::memory_order_relaxed);
}

void DirectoryReader::setStatusLeftToWalkForTesting(bool left) {
    statusLeftToWalkForTesting.store(left, std::memory_order_relaxed);
}

void DirectoryReader::classifyAhead(Classify classify) {
    classify_ = std::move(classify);
    classifying_.store(true, std::memory_order_release);
}

std::shared_ptr<WalkDirectory> DirectoryReader::start(const std::string& devicePath) {
    auto d = std::make_shared<WalkDirectory>(WalkDirectory::Key{});
    d->name_ = devicePath;
    d->atom_ = PathAtom::make(nullptr, devicePath);
    d->isSlash_ = devicePath == "/";
    startPath_ = devicePath;
    return d;
}

void DirectoryReader::take(const std::shared_ptr<WalkDirectory>& d) {
    walkIn_.store(d.get(), std::memory_order_relaxed);
    int expected = kWaiting;
    if (d->state_.compare_exchange_strong(expected, kReading, std::memory_order_acq_rel)) {
        read(d, walkScratch_, false);
        if (d->statusLeftToWalk_) statLeftToWalk(*d);
        return;
    }
    // While a reader reads it, the walk helps with the pieces of large
    // folders (most likely this one).
    walkWaitsFor_.store(d.get(), std::memory_order_relaxed);
    for (int s; (s = d->state_.load(std::memory_order_acquire)) != kRead;) {
        if (!threads_.empty()) {
            if (Pieces* job = jobToHelp()) {
                runPieces(*job, true);
                doneHelping(*job);
                continue;
            }
        }
        // A folder a reader has begun is most often read within tens of
        // microseconds (on a deep chain each folder is read as soon as its
        // parent is, and the walk waits for every one): where a core is to
        // spare (a reader sleeps), waiting that long costs less than a sleep
        // and a wake-up; where all are busy it would take a reader's core.
        if (spinBeforeWait_ && sleeping_.load(std::memory_order_relaxed) > 0) {
            for (unsigned i = 0; i < kSpinChecks && d->state_.load(std::memory_order_acquire) == s; ++i)
                cpuRelax();
            if (d->state_.load(std::memory_order_acquire) != s) continue;
        }
        d->state_.wait(s);
    }
    walkWaitsFor_.store(nullptr, std::memory_order_relaxed);
    if (d->statusLeftToWalk_) statLeftToWalk(*d);
    // Down a chain, the folder below may be read past a full budget now
    // that the walk is here: a reader asleep on the budget is woken for it.
    if (d->subdirectoryCount_ == 1 && sleeping_.load(std::memory_order_relaxed) > 0 &&
        pendingCost_.load(std::memory_order_relaxed) >= kMaxPendingCost) {
        std::unique_lock lock(mutex_);
        wakeReaders(mayReadAhead() ? 1 : 0, lock);
    }
}

bool DirectoryReader::belowWalkOnAChain(const WalkDirectory& d) const {
    const WalkDirectory* in = walkIn_.load(std::memory_order_relaxed);
    const WalkDirectory* x = &d;
    for (unsigned level = 0; in && level < kChainAhead; ++level) {
        const WalkDirectory* up = x->parent_.get();
        if (!up || up->subdirectoryCount_ != 1 || up->listedEntries_ > kChainFolderEntries) return false;
        if (up == in) return true;
        x = up;
    }
    return false;
}

bool DirectoryReader::leaveStatusToWalk(WalkDirectory& d, int fd, size_t files) {
    // A folder of a few files whose subfolders the walk wants next, and the
    // walk waits for it alone (a deep chain's folders, each read as soon as
    // its parent is): the walk, which would only wait meanwhile, reads its
    // files' status and classifies them, while this reader goes on to the
    // subfolders at once. The descriptor is held for the walk, within the
    // budget of held descriptors.
    // The walk reading a folder of a chain itself (the readers were
    // behind) does the same: its subfolder is queued before the status
    // calls, and a reader may be reading it by the time the walk wants it.
    if (files == 0 || files > kPieceFiles || d.subdirectories_.empty() || threads_.empty()) return false;
    bool walkReads = walkIn_.load(std::memory_order_relaxed) == &d && d.subdirectories_.size() == 1;
    if (!walkReads && walkWaitsFor_.load(std::memory_order_relaxed) != &d && !belowWalkOnAChain(d) &&
        !statusLeftToWalkForTesting.load(std::memory_order_relaxed))
        return false;
    if (heldFds_.fetch_add(1, std::memory_order_relaxed) >= fdBudget_) {
        heldFds_.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    d.pendingOpens_.store(d.subdirectories_.size() + 1, std::memory_order_relaxed);
    d.fd_.store(fd, std::memory_order_release);
    d.statusLeftToWalk_ = true;
    return true;
}

void DirectoryReader::statLeftToWalk(WalkDirectory& d) {
    d.statusLeftToWalk_ = false;
    static const std::vector<size_t> kOnePiece{0};
    // Classified as a reader would have.
    bool classify = classifying_.load(std::memory_order_acquire);
    if (classify) d.categories_.assign(d.fileSizes_.size(), {});
    if (!statFiles(d, d.fd_.load(std::memory_order_acquire), kOnePiece, classify)) {
        // Listed but not searchable, as read() would have found: no sizes,
        // and none of its subdirectories is walked. Those no reader has
        // taken yet are claimed unread; those read are consumed.
        d.unreadable_ = true;
        d.releaseListing();
        for (const auto& sub : d.subdirectories_) {
            int expected = kWaiting;
            if (sub->state_.compare_exchange_strong(expected, kRead, std::memory_order_acq_rel)) {
                // Never opened: its hold on d's descriptor goes here.
                if (d.pendingOpens_.fetch_sub(1, std::memory_order_acq_rel) == 1) closeHeld(d);
                continue;
            }
            for (int s; (s = sub->state_.load(std::memory_order_acquire)) != kRead;)
                sub->state_.wait(s);
            consumed(*sub);
        }
        d.subdirectories_.clear();
    }
    // The walk's hold on the descriptor.
    if (d.pendingOpens_.fetch_sub(1, std::memory_order_acq_rel) == 1) closeHeld(d);
}

DirectoryReader::Pieces* DirectoryReader::jobToHelp() {
    if (jobCount_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [](Pieces* j) { return j->next.load(std::memory_order_relaxed) >= j->count; });
    jobCount_.store(jobs_.size(), std::memory_order_relaxed);
    if (jobs_.empty()) return nullptr;
    Pieces* job = jobs_.back();
    job->helpers.fetch_add(1, std::memory_order_relaxed);
    return job;
}

void DirectoryReader::doneHelping(Pieces& job) {
    // The last access to job: its owner may free it as soon as it sees 0.
    if (job.helpers.fetch_sub(1, std::memory_order_acq_rel) == 1) job.helpers.notify_all();
}

void DirectoryReader::runPieces(Pieces& job, bool once) {
    for (size_t k; (k = job.next.fetch_add(1, std::memory_order_relaxed)) < job.count;) {
        // After a cancel the rest is left out: the walk stops.
        if (k == 0 || !cancelled_ || !cancelled_()) statPiece(job, k);
        if (once) return;
    }
}

void DirectoryReader::statPiece(Pieces& job, size_t k) {
    WalkDirectory& d = *job.d;
    size_t begin = k * kPieceFiles;
    size_t end = std::min(begin + kPieceFiles, d.fileSizes_.size());
    const char* first = d.fileNames_.data() + (*job.starts)[k];
    const char* name = first;
    // A listing of one piece is filled in place, without pieces to join.
    bool alone = job.count == 1;
    std::vector<WalkDirectory::LinkedFile>& linked = alone ? d.linkedFiles_ : job.linked[k];
    for (size_t i = begin; i < end; ++i) {
        // Size 0 when the status cannot be read, as at insertion.
        struct stat st;
        bool stated = fstatat(job.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!stated && errno == EACCES) job.denied.store(true, std::memory_order_relaxed);
        d.fileSizes_[i] = !stated      ? 0
                          : diskUsage_ ? static_cast<uint64_t>(st.st_blocks) * 512
                                       : static_cast<uint64_t>(st.st_size);
        // Only files with other names cost a record.
        if (diskUsage_ && stated && st.st_nlink > 1)
            linked.push_back({i, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
        name += std::strlen(name) + 1;
    }
    if (job.classify) {
        // Built in a buffer the thread keeps, then copied at its size: grown
        // in place, the texts would leave holes in the thread's heap between
        // the atoms it allocates for the tree.
        thread_local std::string text;
        text.clear();
        classify_(d, begin, end, first, text);
        (alone ? d.categoryText_ : job.texts[k]).assign(text);
    }
}

bool DirectoryReader::statFiles(WalkDirectory& d, int fd, const std::vector<size_t>& starts, bool classify) {
    Pieces job;
    job.d = &d;
    job.fd = fd;
    job.classify = classify;
    job.starts = &starts;
    job.count = starts.size();
    if (job.count > 1) {
        job.linked.resize(job.count);
        job.texts.resize(job.count);
    }
    bool shared = job.count > 1 && !threads_.empty();
    if (shared) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(&job);
        jobCount_.store(jobs_.size(), std::memory_order_relaxed);
        wakeReaders(job.count - 1, lock);
    }
    runPieces(job, false);
    if (shared) {
        {
            std::lock_guard lock(mutex_);
            std::erase(jobs_, &job);
            jobCount_.store(jobs_.size(), std::memory_order_relaxed);
        }
        for (size_t h; (h = job.helpers.load(std::memory_order_acquire)) != 0;)
            job.helpers.wait(h);
    }
    if (job.denied.load(std::memory_order_relaxed)) return false;
    for (auto& linked : job.linked)
        d.linkedFiles_.insert(d.linkedFiles_.end(), linked.begin(), linked.end());
    if (!classify || job.count == 1) return true;
    size_t total = 0;
    for (const auto& t : job.texts)
        total += t.size();
    if (!WalkDirectory::FileCategory::fits(total)) {
        // Never with a real listing: left to the walk.
        d.categories_.assign(d.categories_.size(), {});
        return true;
    }
    d.categoryText_.reserve(total);
    for (size_t k = 0; k < job.count; ++k) {
        auto base = static_cast<uint32_t>(d.categoryText_.size());
        d.categoryText_.append(job.texts[k]);
        size_t end = std::min((k + 1) * kPieceFiles, d.categories_.size());
        for (size_t i = k * kPieceFiles; i < end; ++i)
            d.categories_[i].moveBy(base);
    }
    return true;
}

void DirectoryReader::consumed(WalkDirectory& d) {
    if (threads_.empty()) return;
    size_t before = pendingCost_.fetch_sub(d.cost_, std::memory_order_acq_rel);
    // Readers wait only while too much is read ahead; wake them when that
    // ends. This runs for every listing the walk consumes, and the cost
    // hovers about the budget, so the walk wakes one reader, which wakes
    // the next while work is left (see worker).
    if (before >= kMaxPendingCost && before - d.cost_ < kMaxPendingCost) {
        std::unique_lock lock(mutex_);
        wakeReaders(std::min<size_t>(ahead_.size(), 1), lock);
    }
}

bool DirectoryReader::mayReadAhead() const {
    return !ahead_.empty() && (pendingCost_.load(std::memory_order_relaxed) < kMaxPendingCost ||
                               belowWalkOnAChain(*ahead_.front().d));
}

void DirectoryReader::pushAhead(std::shared_ptr<WalkDirectory> d) {
    ahead_.push_back({d->keyHigh_, d->keyLow_, std::move(d)});
    std::push_heap(ahead_.begin(), ahead_.end(),
                   [](const Ahead& a, const Ahead& b) { return walkedLater(a, b); });
}

std::shared_ptr<WalkDirectory> DirectoryReader::popAhead(std::vector<std::shared_ptr<WalkDirectory>>& done) {
    // Directories the walk has read itself meanwhile are passed over here,
    // rather than one lock each; they are dropped (perhaps freed) by the
    // caller, after the lock.
    while (!ahead_.empty()) {
        // Past the budget, only a chain the walk goes down next.
        const WalkDirectory& top = *ahead_.front().d;
        if (top.state_.load(std::memory_order_relaxed) == kWaiting &&
            pendingCost_.load(std::memory_order_relaxed) >= kMaxPendingCost && !belowWalkOnAChain(top))
            return nullptr;
        std::pop_heap(ahead_.begin(), ahead_.end(),
                      [](const Ahead& a, const Ahead& b) { return walkedLater(a, b); });
        std::shared_ptr<WalkDirectory> d = std::move(ahead_.back().d);
        ahead_.pop_back();
        if (d->state_.load(std::memory_order_relaxed) == kWaiting) return d;
        done.push_back(std::move(d));
    }
    return nullptr;
}

void DirectoryReader::takeAhead(Scratch& scratch) {
    // The share leaves the others as much: a small heap is not hoarded.
    size_t share = std::clamp<size_t>(ahead_.size() / (threads_.size() + 1), 1, kTakenAtOnce);
    size_t first = scratch.taken.size();
    for (size_t i = 0; i < share && mayReadAhead(); ++i) {
        std::shared_ptr<WalkDirectory> d = popAhead(scratch.done);
        if (!d) break;
        scratch.taken.push_back(std::move(d));
    }
    std::reverse(scratch.taken.begin() + static_cast<std::ptrdiff_t>(first), scratch.taken.end());
}

size_t DirectoryReader::workLeft() const {
    size_t n = mayReadAhead() ? ahead_.size() : 0;
    for (const Pieces* job : jobs_) {
        size_t next = job->next.load(std::memory_order_relaxed);
        if (next < job->count) n += job->count - next;
    }
    return n;
}

void DirectoryReader::wakeReaders(size_t n, std::unique_lock<std::mutex>& lock) {
    // Only readers that sleep and have not been woken yet count: each wakes
    // to take one directory (or piece), and the others sleep on rather than
    // all queueing for the lock to find nothing left.
    size_t asleep = idle_ > wakened_ ? idle_ - wakened_ : 0;
    auto k = static_cast<unsigned>(std::min(n, asleep));
    wakened_ += k;
    lock.unlock();
    for (unsigned i = 0; i < k; ++i)
        wake_.notify_one();
}

void DirectoryReader::worker() {
    pthread_setname_np(pthread_self(), "dir reader");
    Scratch scratch;
    std::shared_ptr<WalkDirectory> next; // taken when the last listing's subdirectories were queued
    for (;;) {
        std::shared_ptr<WalkDirectory> d = std::move(next);
        next.reset();
        Pieces* job = nullptr;
        // Pieces of a folder being read come first: the walk may be waiting
        // for it. Else the reader's own directories, without the lock, while
        // the budget allows.
        if (!d && !scratch.taken.empty() && jobCount_.load(std::memory_order_relaxed) == 0 &&
            pendingCost_.load(std::memory_order_relaxed) < kMaxPendingCost) {
            d = std::move(scratch.taken.back());
            scratch.taken.pop_back();
        }
        if (!d) {
            std::unique_lock lock(mutex_);
            auto exhausted = [](Pieces* j) { return j->next.load(std::memory_order_relaxed) >= j->count; };
            auto ready = [&] {
                std::erase_if(jobs_, exhausted);
                jobCount_.store(jobs_.size(), std::memory_order_relaxed);
                return stopping_ || !jobs_.empty() || mayReadAhead();
            };
            bool woken = false;
            if (!ready() && !scratch.taken.empty()) {
                // Over the budget: the reader's own go back for whoever
                // reads once it allows again.
                for (auto& t : scratch.taken)
                    pushAhead(std::move(t));
                scratch.taken.clear();
            }
            if (!ready()) {
                // Each wake-up is one count in wakened_, taken by whichever
                // sleeper sees it first (a spurious return takes none), and
                // the one that takes it looks for work under this lock: no
                // wake-up is lost, and one that finds the work gone has no
                // one else to wake.
                ++idle_;
                sleeping_.fetch_add(1, std::memory_order_relaxed);
                do {
                    wake_.wait(lock, [this] { return wakened_ > 0 || stopping_; });
                    if (wakened_ > 0) --wakened_;
                } while (!ready());
                --idle_;
                sleeping_.fetch_sub(1, std::memory_order_relaxed);
                woken = true;
            }
            if (stopping_) return;
            if (!jobs_.empty()) {
                job = jobs_.back();
                job->helpers.fetch_add(1, std::memory_order_relaxed);
            } else {
                if (scratch.taken.empty()) takeAhead(scratch);
                if (!scratch.taken.empty()) {
                    d = std::move(scratch.taken.back());
                    scratch.taken.pop_back();
                }
            }
            // A woken reader passes the wake-up on while there is more work
            // than the readers already woken will take.
            if (woken) {
                size_t left = workLeft();
                if (job && left > 0) --left; // the piece this reader is about to take
                if (left > wakened_) wakeReaders(1, lock);
            }
        }
        scratch.done.clear();
        if (job) {
            runPieces(*job, false);
            doneHelping(*job);
            continue;
        }
        if (!d || (cancelled_ && cancelled_())) continue;
        int expected = kWaiting;
        if (d->state_.compare_exchange_strong(expected, kReading, std::memory_order_acq_rel)) {
            auto begin = std::chrono::steady_clock::now();
            read(d, scratch, true, &next);
            noteReadTime(std::chrono::steady_clock::now() - begin, d->cost_);
        }
    }
}

bool DirectoryReader::walkedLater(const Ahead& a, const Ahead& b) {
    if (a.keyHigh != b.keyHigh) return a.keyHigh > b.keyHigh;
    if (a.keyLow != b.keyLow) return a.keyLow > b.keyLow;
    return walkedLater(a.d.get(), b.d.get());
}

bool DirectoryReader::walkedLater(const WalkDirectory* x, const WalkDirectory* y) {
    if (x->keyHigh_ != y->keyHigh_) return x->keyHigh_ > y->keyHigh_;
    if (x->keyLow_ != y->keyLow_) return x->keyLow_ > y->keyLow_;
    // Up to the same depth: a directory is walked after its ancestors.
    if (x->depth_ > y->depth_) {
        x = ancestorAt(x, y->depth_);
        if (x == y) return true;
    } else if (y->depth_ > x->depth_) {
        y = ancestorAt(y, x->depth_);
        if (x == y) return false;
    }
    // Then up to the siblings below the common ancestor: most often a few
    // steps (siblings, cousins); past those, the depth where the two paths
    // part is found by halving, as a step at a time would cost the depth of
    // a deep chain for each comparison.
    for (int step = 0; step < 8 && x != y && x->parent_ != y->parent_; ++step) {
        x = x->parent_.get();
        y = y->parent_.get();
    }
    if (x != y && x->parent_ != y->parent_) {
        uint32_t same = 0, parted = x->depth_; // the depths where they meet, and where not yet
        while (parted - same > 1) {
            uint32_t mid = same + (parted - same) / 2;
            if (ancestorAt(x, mid) == ancestorAt(y, mid))
                same = mid;
            else
                parted = mid;
        }
        x = ancestorAt(x, parted);
        y = ancestorAt(y, parted);
    }
    return x->rank_ > y->rank_;
}

const WalkDirectory* DirectoryReader::ancestorAt(const WalkDirectory* d, uint32_t depth) {
    while (d->depth_ > depth)
        d = d->jump_ && d->jump_->depth_ >= depth ? d->jump_ : d->parent_.get();
    return d;
}

bool DirectoryReader::shownElsewhere(const WalkDirectory& d, uint64_t inode) {
    std::call_once(mountsRead_, [this] {
        mounts_ = MountTable::read();
        if (auto real = foundation::realpathInRoot(startPath_)) hostStart_ = foundation::hostPath(*real);
        if (hostStart_.size() > 1 && hostStart_.back() == '/')
            hostStart_.pop_back(); // the device root itself
    });
    if (hostStart_.empty()) return false;
    // The folder must really be there through the other mount: the same
    // file system's same folder, not hidden by a mount above it.
    std::optional<std::string> elsewhere = mounts_.shownElsewhere(
        d.mountId_, hostStart_, [&d, inode](const std::string& path, uint64_t mountId) {
            struct statx st;
            return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &st) == 0 &&
                   (st.stx_mask & STATX_MNT_ID) &&
                   (mountId ? st.stx_mnt_id == mountId : st.stx_mnt_id != d.mountId_) &&
                   st.stx_ino == inode && makedev(st.stx_dev_major, st.stx_dev_minor) == d.device_;
        });
    if (!elsewhere) return false;
    std::string shown = foundation::devicePathOfHost(*elsewhere).value_or(*elsewhere);
    foundation::NSLog("Folder %@ not entered: a mount of %@, which the scan reaches there", d.atom_->path(),
                      shown);
    return true;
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

void DirectoryReader::read(const std::shared_ptr<WalkDirectory>& dp, Scratch& scratch, bool ahead,
                           std::shared_ptr<WalkDirectory>* next) {
    WalkDirectory& d = *dp;
    std::vector<char>& buffer = scratch.buffer;
    int fd = open(d);
    d.unreadable_ = fd < 0;
    // A folder on its parent's file system is of its parent's kind; only
    // the start and mount points need the file system's type (fstatfs sums
    // per-processor counters on some file systems).
    struct statx st;
    if (fd >= 0 && statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &st) == 0) {
        d.device_ = makedev(st.stx_dev_major, st.stx_dev_minor);
        if (st.stx_mask & STATX_MNT_ID) d.mountId_ = st.stx_mnt_id;
    }
    bool sameFileSystem = fd >= 0 && d.parent_ && d.device_ != 0 && d.device_ == d.parent_->device_;
    bool mountRoot = fd >= 0 && d.parent_ && d.mountId_ != 0 && d.mountId_ != d.parent_->mountId_;
    if (fd >= 0 &&
        ((!sameFileSystem && isPseudoFileSystem(fd)) || (mountRoot && shownElsewhere(d, st.stx_ino)))) {
        close(fd);
        fd = -1;
    }
    size_t cost = 1;
    if (fd >= 0) {
        d.opened_ = true;
        std::string& names = scratch.names;
        std::vector<uint8_t>& lengths = scratch.lengths;
        std::vector<uint32_t>& hashes = scratch.hashes;
        std::vector<size_t>& starts = scratch.starts;
        std::vector<std::shared_ptr<WalkDirectory>>& subdirectories = scratch.subdirectories;
        names.clear();
        lengths.clear();
        hashes.clear();
        starts.clear();
        subdirectories.clear();
        size_t files = 0;
        size_t nextCheck = kCancelCheckEntries;
        const bool typesUnknown = typesUnknownForTesting.load(std::memory_order_relaxed);
        bool denied = false;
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
                unsigned char type = typesUnknown ? static_cast<unsigned char>(DT_UNKNOWN) : e->d_type;
                if (type == DT_UNKNOWN) type = typeFromStatus(fd, name, denied, d.atom_);
                if (type == DT_DIR) {
                    auto sub = std::make_shared<WalkDirectory>(WalkDirectory::Key{});
                    sub->parent_ = dp;
                    sub->name_ = name;
                    sub->atom_ = PathAtom::make(d.atom_, name);
                    subdirectories.push_back(std::move(sub));
                } else if (type == DT_REG) {
                    if (files++ % kPieceFiles == 0) starts.push_back(names.size());
                    size_t length = std::strlen(name);
                    names.append(name, length + 1);
                    lengths.push_back(
                        static_cast<uint8_t>(std::min<size_t>(length, WalkDirectory::kLongName)));
                    hashes.push_back(static_cast<uint32_t>(ZVDNode::Inserter::keyHash({name, length})));
                }
                ++cost;
            }
        }
        // Each part at its size in one allocation, not grown entry by entry;
        // a very large folder's parts are moved rather than held twice (the
        // room they grew into and never used takes no memory).
        if (names.size() >= kDiscardNameBytes) {
            d.fileNames_ = std::move(names);
            d.nameLengths_ = std::move(lengths);
            d.nameHashes_ = std::move(hashes);
            names.clear();
            lengths.clear();
            hashes.clear();
        } else {
            d.fileNames_.assign(names);
            d.nameLengths_.assign(lengths.begin(), lengths.end());
            d.nameHashes_.assign(hashes.begin(), hashes.end());
        }
        d.subdirectories_.assign(std::make_move_iterator(subdirectories.begin()),
                                 std::make_move_iterator(subdirectories.end()));
        subdirectories.clear();
        // Then the files' status, and their classification when a reader
        // reads ahead or the walk reads alone.
        d.fileSizes_.assign(files, 0);
        bool left = !denied && leaveStatusToWalk(d, fd, files);
        bool classify =
            !left && (ahead || threads_.empty()) && files > 0 && classifying_.load(std::memory_order_acquire);
        if (classify) d.categories_.assign(files, {});
        if (!left && files > 0 && !statFiles(d, fd, starts, classify)) denied = true;
        if (denied) {
            // Listed but not searchable: neither its files' sizes nor its
            // subdirectories can be read, so it counts as unreadable rather
            // than as files of 0 bytes.
            d.unreadable_ = true;
            d.releaseListing();
            d.subdirectories_.clear();
        }
        if (!left) keepOrClose(d, fd);
        scratch.trim();
        d.listedEntries_ = cost;
        // Category paths held count against the budget as entries of their
        // size: deep folders' paths are long, and a chain read far ahead
        // would hold its depth squared.
        cost += d.categoryText_.size() / kTextBytesPerEntry;
    }
    d.cost_ = cost;
    uint32_t count = static_cast<uint32_t>(d.subdirectories_.size());
    d.subdirectoryCount_ = count;
    for (uint32_t i = 0; i < count; ++i) {
        WalkDirectory& sub = *d.subdirectories_[i];
        sub.rank_ = count - 1 - i;
        sub.depth_ = d.depth_ + 1;
        // The parent's jump's jump where the two jumps are as long, else
        // the parent.
        const WalkDirectory* j = d.jump_;
        sub.jump_ = j && j->jump_ && d.depth_ - j->depth_ == j->depth_ - j->jump_->depth_ ? j->jump_ : &d;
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
    if (threads_.empty()) {
        d.state_.store(kRead, std::memory_order_release);
        d.state_.notify_all();
        return;
    }
    pendingCost_.fetch_add(cost, std::memory_order_acq_rel);
    // The listing is the walk's from here on, so it never waits for the lock
    // below: the subdirectories are queued from a copy, as the walk takes
    // them out of the listing.
    std::vector<std::shared_ptr<WalkDirectory>>& queued = scratch.subdirectories;
    queued.assign(d.subdirectories_.begin(), d.subdirectories_.end());
    d.state_.store(kRead, std::memory_order_release);
    d.state_.notify_all();
    // A folder without subdirectories queues nothing; a reader that has
    // directories of its own left goes on with them without the lock. Else
    // one lock to queue the subdirectories and, for a reader, to take the
    // next directory; then as many sleeping readers woken as there is work
    // left.
    if (queued.empty() && (!next || !scratch.taken.empty())) return;
    std::unique_lock lock(mutex_);
    for (auto& sub : queued)
        pushAhead(std::move(sub));
    queued.clear();
    if (next && !stopping_ && jobs_.empty() && mayReadAhead()) {
        if (!scratch.taken.empty()) {
            // The subdirectories just queued may come first.
            *next = popAhead(scratch.done);
        } else {
            takeAhead(scratch);
            if (!scratch.taken.empty()) {
                *next = std::move(scratch.taken.back());
                scratch.taken.pop_back();
            }
        }
    }
    wakeReaders(mayReadAhead() ? ahead_.size() : 0, lock);
    scratch.done.clear();
}

bool isRemoteFileSystem(const std::string& path) {
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case FUSE_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}
