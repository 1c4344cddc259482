// Reads directories for the walk: each listing (regular files with their
// sizes, subdirectories, both in listing order) is read once, either by the
// walk itself or ahead of it by a pool of reader threads. The walk consumes
// listings in its own order, so reading ahead never changes what it does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/PathAtom.h"

class DirectoryReader;

// One directory of the walk.
class WalkDirectory : public std::enable_shared_from_this<WalkDirectory> {
public:
    ~WalkDirectory();
    WalkDirectory(const WalkDirectory&) = delete;
    WalkDirectory& operator=(const WalkDirectory&) = delete;

    // The directory's device path as a shared atom.
    PathAtom* atom() const { return atom_; }
    // False when it could not be opened (or is a kernel pseudo file system).
    bool opened() const { return opened_; }
    // Regular files: names separated by '\0', and their sizes (0 when their
    // status could not be read).
    const std::string& fileNames() const { return fileNames_; }
    const std::vector<uint64_t>& fileSizes() const { return fileSizes_; }
    // False when it could be opened but not read as a directory, or was
    // left out as a pseudo file system: true only when opening it failed.
    bool unreadable() const { return unreadable_; }
    // With disk usage: the files of fileNames that have more than one link,
    // by their place in the listing, with their device and inode.
    struct LinkedFile {
        size_t index;
        uint64_t device, inode;
    };
    const std::vector<LinkedFile>& linkedFiles() const { return linkedFiles_; }
    // Subdirectories in listing order; the walk takes them.
    std::vector<std::shared_ptr<WalkDirectory>>& subdirectories() { return subdirectories_; }

private:
    friend class DirectoryReader;
    WalkDirectory() = default;

    std::shared_ptr<WalkDirectory> parent_; // the chain of names back to the start
    std::string name_;                      // entry name in the parent
    PathAtom* atom_ = nullptr;
    bool isSlash_ = false; // the device path is "/"
    // Kept open while subdirectories wait to be opened, within a budget of
    // descriptors; beyond it they are opened along the chain from the start.
    std::atomic<int> fd_{-1};
    std::atomic<size_t> pendingOpens_{0};
    std::atomic<int> state_{0};
    bool opened_ = false;
    size_t cost_ = 0;
    // The walk's order: a directory's key is its parent's key followed by its
    // place among its siblings counted from the last (the walk takes the
    // last listed first); smaller keys are walked earlier. Keys are compared
    // through the parent chain, so each directory stores only its own place.
    uint32_t rank_ = 0;
    uint32_t depth_ = 0;
    std::string fileNames_;
    std::vector<uint64_t> fileSizes_;
    std::vector<LinkedFile> linkedFiles_;
    bool unreadable_ = false;
    std::vector<std::shared_ptr<WalkDirectory>> subdirectories_;
};

class DirectoryReader {
public:
    // threads = 0 reads on the walk's thread only. Once cancelled answers
    // true, listings end early (short) and nothing more is read ahead. With
    // diskUsage, file sizes are the blocks allocated (st_blocks x 512) and
    // files with several links are listed in linkedFiles.
    explicit DirectoryReader(unsigned threads, std::function<bool()> cancelled = {}, bool diskUsage = false);
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // The start directory, a device path.
    std::shared_ptr<WalkDirectory> start(const std::string& devicePath);
    // Waits for (or performs) the listing of d; the walk calls this once per
    // directory, in its own order.
    void take(const std::shared_ptr<WalkDirectory>& d);
    // The walk is done with d's listing.
    void consumed(WalkDirectory& d);

private:
    enum { kWaiting = 0, kReading = 1, kRead = 2 };
    static bool walkedLater(const std::shared_ptr<WalkDirectory>& a, const std::shared_ptr<WalkDirectory>& b);
    void read(const std::shared_ptr<WalkDirectory>& d, std::vector<char>& buffer);
    int open(WalkDirectory& d);
    static int openOnce(const WalkDirectory& d);
    static int openAlongChain(const WalkDirectory& d);
    void keepOrClose(WalkDirectory& d, int fd);
    void closeHeld(WalkDirectory& d);
    size_t fdBudget_;
    std::atomic<size_t> heldFds_{0};
    void worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    // Directories known and not yet read, as a heap ordered by when the walk
    // will take them, so reading ahead always reads what it needs next.
    std::vector<std::shared_ptr<WalkDirectory>> ahead_;
    std::atomic<size_t> pendingCost_{0}; // entries read and not yet consumed
    bool stopping_ = false;
    std::function<bool()> cancelled_;
    bool diskUsage_ = false;
    std::vector<std::thread> threads_;
    std::vector<char> walkBuffer_;
};
