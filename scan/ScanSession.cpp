#include "scan/ScanSession.h"

#include <memory>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "scan/DiskSize.h"
#include "scan/ScanFileSystem.h"

ScanSession::ScanSession(std::string startPath, ClassifierChain chain, Walk walk)
    : startPath_(std::move(startPath)), chain_(chain), walk_(std::move(walk)), root_(ZVDNode::init()),
      diskSize_(measureDiskSize()) {
    root_->setName("Disk");
    root_->setSort(false);
}

ScanSession::ScanSession(Ref<ZVDNode> root, uint64_t diskSize)
    : startPath_("/"), chain_(classifierChain()), walk_([](ScanSession&) {}), root_(std::move(root)),
      diskSize_(diskSize) {}

void ScanSession::walk() {
    if (walk_)
        walk_(*this);
    else
        scanFileSystem(*this);
    setFolder(nullptr);
    finished_.store(true, std::memory_order_release);
}

void ScanSession::run() {
    walk();
    root_->setSort(true);
}

void ScanSession::start(std::function<void()> completion, std::function<void()> began,
                        std::function<void()> ended) {
    dispatch::globalQueue().async([self = shared_from_this(), completion = std::move(completion),
                                   began = std::move(began), ended = std::move(ended)] {
        if (began) began();
        self->walk();
        auto done = [self, completion] {
            self->root_->setSort(true);
            if (completion) completion();
        };
        if (self->cancelled())
            dispatch::mainQueue().async(done);
        else
            dispatch::mainQueue().sync(done);
        if (ended) ended();
    });
}

ScanProgress ScanSession::progress() const {
    ScanProgress p;
    p.files = files_.load(std::memory_order_relaxed);
    p.bytes = bytes_.load(std::memory_order_relaxed);
    p.folders = folders_.load(std::memory_order_relaxed);
    std::lock_guard lock(folderMutex_);
    if (folder_) p.folder = folder_->path();
    return p;
}

void ScanSession::addProgress(uint64_t files, uint64_t bytes, uint64_t folders) {
    // One writer (the walk): a plain store of load + n costs no locked
    // instruction.
    files_.store(files_.load(std::memory_order_relaxed) + files, std::memory_order_relaxed);
    bytes_.store(bytes_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    folders_.store(folders_.load(std::memory_order_relaxed) + folders, std::memory_order_relaxed);
}

void ScanSession::setFolder(PathAtom* folder) {
    Ref<PathAtom> next(folder);
    std::lock_guard lock(folderMutex_);
    std::swap(folder_, next);
}

void ScanSession::addUnreadableFolder(PathAtom* folder) {
    if (unreadable_.fetch_add(1, std::memory_order_relaxed) > 0) return;
    std::lock_guard lock(folderMutex_);
    firstUnreadable_ = Ref<PathAtom>(folder);
}

std::string ScanSession::firstUnreadableFolder() const {
    std::lock_guard lock(folderMutex_);
    return firstUnreadable_ ? firstUnreadable_->path() : std::string();
}

std::string ScanSession::unreadableFoldersText() const {
    uint64_t n = unreadableFolders();
    if (n == 0) return std::string();
    std::string first = firstUnreadableFolder();
    if (n == 1) return "1 folder could not be read (" + first + ")";
    return std::to_string(n) + " folders could not be read (" + first + ", \u2026)";
}
