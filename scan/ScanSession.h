// One scan of the device, as every front end runs it: the root "Disk", the
// disk size and the scan's indexes, the walk, progress that any thread may
// read while it runs, a cancel request, and the completion handed to the
// main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classify/ScanIndexes.h"
#include "model/ZVDNode.h"
#include "scan/ClassifierChain.h"

// How far a scan has come.
struct ScanProgress {
    uint64_t files = 0;   // regular files classified
    uint64_t bytes = 0;   // their sizes
    uint64_t folders = 0; // folders listed
    std::string folder;   // the folder being read (a device path), empty when none
};

class ScanSession : public std::enable_shared_from_this<ScanSession> {
public:
    // What the session runs as its walk; scanFileSystem unless a test gives
    // another. It fills session.root() (under lockTreeForReading()) and
    // should return soon once session.cancelled() is true.
    using Walk = std::function<void(ScanSession& session)>;

    // Measures the disk and makes the root "Disk", its children listed in
    // creation order until the scan has ended.
    explicit ScanSession(std::string startPath = "/", ClassifierChain chain = classifierChain(),
                         Walk walk = {});
    explicit ScanSession(Walk walk) : ScanSession("/", classifierChain(), std::move(walk)) {}
    // A session over a tree made already (a saved scan): its walk adds
    // nothing, and the disk size is the one given.
    ScanSession(Ref<ZVDNode> root, uint64_t diskSize);
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // Runs the scan on the calling thread and returns when it has ended,
    // complete or cancelled; the root's children are then listed by size.
    void run();
    // Runs the scan as a task on the global queue and returns at once; the
    // session must be held by a shared_ptr, and the task holds it too. The
    // task calls began, the walk, then hands the completion to the main
    // queue (the root lists by size from there on) and waits for it, then
    // calls ended. A cancelled scan does not wait: the main thread may be
    // gone, so the completion runs there only if its loop still turns.
    void start(std::function<void()> completion, std::function<void()> began = {},
               std::function<void()> ended = {});

    // Asks the walk to stop. What was inserted stays, every size still the
    // sum of what lies below it. Any thread.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // True once the walk has returned. Any thread.
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    const std::string& startPath() const { return startPath_; }
    const Ref<ZVDNode>& root() const { return root_; }
    // The sum of the capacities of the file systems holding "/private/var" and "/".
    uint64_t diskSize() const { return diskSize_; }
    const ClassifierChain& chain() const { return chain_; }
    // The scan's indexes: the walk's thread only while the walk runs; their
    // loadFailures may be read by anyone once it has ended.
    ScanIndexes& indexes() { return indexes_; }
    const ScanIndexes& indexes() const { return indexes_; }

    // Sizes as the disk counts them: allocated blocks (st_blocks x 512), and
    // a file with several links once, where the walk first meets it (its
    // other names count 0). Set before the scan starts.
    void setDiskUsage(bool on) { diskUsage_ = on; }
    bool diskUsage() const { return diskUsage_; }

    // Folders the walk could not open, and the first of them in walk order.
    // Any thread.
    uint64_t unreadableFolders() const { return unreadable_.load(std::memory_order_relaxed); }
    std::string firstUnreadableFolder() const;
    void addUnreadableFolder(PathAtom* folder);
    // "N folders could not be read (first path, ...)", empty when none.
    std::string unreadableFoldersText() const;

    // Progress so far, without the tree's lock. Any thread.
    ScanProgress progress() const;
    // The walk's reports.
    void addProgress(uint64_t files, uint64_t bytes, uint64_t folders);
    void setFolder(PathAtom* folder);

private:
    void walk();

    std::string startPath_;
    ClassifierChain chain_;
    Walk walk_;
    Ref<ZVDNode> root_;
    uint64_t diskSize_ = 0;
    ScanIndexes indexes_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> files_{0}, bytes_{0}, folders_{0};
    mutable std::mutex folderMutex_;
    Ref<PathAtom> folder_;
    bool diskUsage_ = false;
    std::atomic<uint64_t> unreadable_{0};
    Ref<PathAtom> firstUnreadable_; // under folderMutex_
};
