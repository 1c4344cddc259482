// Reads directories for the walk: each listing (regular files with their
// sizes, subdirectories, both in listing order) is read once, either by the
// walk itself or ahead of it by a pool of reader threads. The walk consumes
// listings in its own order, so reading ahead never changes what it does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/PathAtom.h"
#include "scan/MountTable.h"

class DirectoryReader;

// One directory of the walk.
class WalkDirectory : public std::enable_shared_from_this<WalkDirectory> {
    // Only the reader makes directories (through std::make_shared, one
    // allocation with the count).
    struct Key {
        explicit Key() = default;
    };

public:
    explicit WalkDirectory(Key) {}
    ~WalkDirectory();
    WalkDirectory(const WalkDirectory&) = delete;
    WalkDirectory& operator=(const WalkDirectory&) = delete;

    // The directory's device path as a shared atom.
    PathAtom* atom() const { return atom_; }
    // False when it could not be opened (or is a kernel pseudo file system,
    // or a mount that shows a folder the walk reaches through another).
    bool opened() const { return opened_; }
    // Regular files: names separated by '\0', and their sizes (0 when their
    // status could not be read).
    const std::string& fileNames() const { return fileNames_; }
    const std::vector<uint64_t>& fileSizes() const { return fileSizes_; }
    // Per file, its name's length (kLongName: 255 bytes or more, measure it)
    // and the low 32 bits of ZVDNode::Inserter::keyHash of its name,
    // recorded as the listing is read so insertion neither measures nor
    // hashes the names.
    static constexpr uint8_t kLongName = 255;
    const std::vector<uint8_t>& nameLengths() const { return nameLengths_; }
    const std::vector<uint32_t>& nameHashes() const { return nameHashes_; }
    // File i's name, which starts at p in fileNames(): its recorded length,
    // or measured when none was recorded or it is long.
    std::string_view fileName(size_t i, const char* p) const {
        size_t length =
            i < nameLengths_.size() && nameLengths_[i] < kLongName ? nameLengths_[i] : std::strlen(p);
        return {p, length};
    }
    // Whether file i's name hash was recorded (then nameHashes()[i] is it).
    bool hasNameHash(size_t i) const { return i < nameHashes_.size(); }
    // True when it could not be opened, or could be listed but not searched
    // (its entries' status denied: nothing of it is listed then); false
    // when it was left out as a pseudo file system or as a mount of what
    // the walk reaches elsewhere.
    bool unreadable() const { return unreadable_; }
    // With disk usage: the files of fileNames that have more than one link,
    // by their place in the listing, with their device and inode.
    struct LinkedFile {
        size_t index;
        uint64_t device, inode;
    };
    const std::vector<LinkedFile>& linkedFiles() const { return linkedFiles_; }
    // The walk may change sizes in place (a linked file's later names count 0).
    std::vector<uint64_t>& fileSizes() { return fileSizes_; }
    // Each file's category path, by its place in the listing: a range of
    // categoryText. Filled by the reader that read the listing ahead of the
    // walk (some or all may be left unclassified, or it may be left empty),
    // then completed by the walk; afterwards only read, until releaseListing.
    // Most files of a folder share all of their category path but their
    // own name: such a path is stored as that shared part once, and each
    // file's range says the name follows. The walk keeps the paths it
    // classifies itself in a text of its own (inWalkText).
    class FileCategory {
    public:
        // For the walk to classify.
        FileCategory() = default;
        // No classifier answered.
        static FileCategory none() { return FileCategory(0, kNoCategory); }
        // The path text[offset, offset + length), text the listing's
        // categoryText or, inWalkText, the walk's own.
        static FileCategory path(uint32_t offset, uint32_t length, bool inWalkText = false) {
            return FileCategory(inWalkText ? offset | kInWalkText : offset, length);
        }
        // The shared part text[offset, offset + length), ending in "/",
        // followed by the file's name.
        static FileCategory sharedPart(uint32_t offset, uint32_t length) {
            return FileCategory(offset, length | kNameFollows);
        }
        // Whether ranges ending at end can be stored (a real listing's text
        // never comes near it).
        static bool fits(size_t end) { return end < kNameFollows; }

        bool classified() const { return length_ != kUnclassified; }
        // Classified with a path (not none).
        bool hasPath() const { return length_ < kNoCategory; }
        bool nameFollows() const { return hasPath() && (length_ & kNameFollows) != 0; }
        bool inWalkText() const { return (offset_ & kInWalkText) != 0; }
        // The range: the whole path, or the shared part when the name follows.
        uint32_t offset() const { return offset_ & ~kInWalkText; }
        uint32_t length() const { return length_ & ~kNameFollows; }
        // Moves a range of the listing's text by base bytes (the text it
        // was a range of now starts there).
        void moveBy(uint32_t base) {
            if (hasPath()) offset_ += base;
        }
        bool operator==(const FileCategory&) const = default;

    private:
        FileCategory(uint32_t offset, uint32_t length) : offset_(offset), length_(length) {}
        static constexpr uint32_t kNameFollows = 1u << 31;
        static constexpr uint32_t kInWalkText = 1u << 31;
        static constexpr uint32_t kUnclassified = UINT32_MAX;
        static constexpr uint32_t kNoCategory = UINT32_MAX - 1;
        uint32_t offset_ = 0;
        uint32_t length_ = kUnclassified; // with kNameFollows, or one of the two marks
    };
    std::string& categoryText() { return categoryText_; }
    std::vector<FileCategory>& categories() { return categories_; }
    // Frees the listing (names, sizes, links, categories); the directory
    // object may live on while read-ahead candidates or its subdirectories
    // refer to it.
    void releaseListing();
    // Files [0, files) of a very large listing are inserted, their names
    // ending before nameBytes: the memory of their names, sizes, lengths,
    // hashes and categories goes back to the system (the pages wholly
    // before them; the arrays keep their size, and nothing reads those
    // entries again), so one folder of a million files does not hold its
    // whole listing beside the tree until its last file is in.
    void discardInserted(size_t files, size_t nameBytes);
    // For tests: every listing gives its memory back as its files go in.
    static void setDiscardAlwaysForTesting(bool always);
    // Subdirectories in listing order; the walk takes them.
    std::vector<std::shared_ptr<WalkDirectory>>& subdirectories() { return subdirectories_; }

private:
    friend class DirectoryReader;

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
    uint64_t device_ = 0;  // st_dev once opened, 0 when unknown
    uint64_t mountId_ = 0; // the mount it lies on once opened, 0 when unknown
    size_t cost_ = 0;
    // The walk's order: a directory's key is its parent's key followed by its
    // place among its siblings counted from the last (the walk takes the
    // last listed first); smaller keys are walked earlier. Keys are compared
    // through the parent chain, so each directory stores only its own place.
    uint32_t rank_ = 0;
    uint32_t depth_ = 0;
    // Its subdirectories and all its entries (and itself) as listed, set
    // before any of them is queued.
    uint32_t subdirectoryCount_ = 0;
    size_t listedEntries_ = 0;
    // An ancestor further up (skew-binary jumps: any ancestor is reached in
    // a number of steps logarithmic in the depth), or null at the start. It
    // lives as long as this directory: parent_ holds the chain.
    const WalkDirectory* jump_ = nullptr;
    // The same order in short: byte j of the key (from the most significant
    // of keyHigh_, then keyLow_) is 1 + the place at depth j + 1, 0 past the
    // directory's depth. A place beyond 253 is stored as 255 and ends the
    // key, as does depth 16; directories whose keys are equal are compared
    // through the parent chain.
    uint64_t keyHigh_ = 0, keyLow_ = 0;
    bool keyEnded_ = false;
    std::string fileNames_;
    std::vector<uint8_t> nameLengths_;
    std::vector<uint32_t> nameHashes_;
    std::vector<uint64_t> fileSizes_;
    std::vector<LinkedFile> linkedFiles_;
    std::string categoryText_;
    std::vector<FileCategory> categories_;
    bool unreadable_ = false;
    // Its files' status is left to the walk (take), through the descriptor
    // held for it: the walk was waiting for this folder alone.
    bool statusLeftToWalk_ = false;
    size_t discarded_ = 0; // files of the listing whose memory is given back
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
    // Whether reader threads read ahead of the walk (none where none was
    // asked for or could be started).
    bool readsAhead() const { return !threads_.empty(); }
    // Waits for (or performs) the listing of d; the walk calls this once per
    // directory, in its own order.
    void take(const std::shared_ptr<WalkDirectory>& d);
    // The walk is done with d's listing: it no longer counts against the
    // read-ahead budget (it stays until d.releaseListing()).
    void consumed(WalkDirectory& d);
    // Classifies files [begin, end) of d's listing, whose names start at
    // names: sets d.categories()[i] for each with ranges into text.
    using Classify =
        std::function<void(WalkDirectory& d, size_t begin, size_t end, const char* names, std::string& text)>;
    // From now on the reader threads hand each listing they read ahead to
    // classify, in pieces, before the walk may take it (a listing whose
    // status was left to the walk, read by a reader or by the walk itself
    // down a chain, is handed over as the walk takes it, on the walk's
    // thread); without reader threads, the walk hands over those it reads.
    // Once, from the walk's thread; listings read before that, or by the
    // walk itself otherwise while readers read ahead, are not handed over.
    void classifyAhead(Classify classify);
    // Stops and joins the reader threads: after it nothing runs classify.
    void stop();
    // For tests, on any file system: listings read from now on take every
    // entry's type from its status, as where getdents gives DT_UNKNOWN.
    static void setTypesUnknownForTesting(bool unknown);
    // For tests: a listing read ahead leaves its files' status to the walk
    // whenever it may, not only when the walk waits for it.
    static void setStatusLeftToWalkForTesting(bool left);

private:
    enum { kWaiting = 0, kReading = 1, kRead = 2 };
    // A directory waiting in ahead_, with its short key beside it so the
    // heap compares most pairs without touching the directories.
    struct Ahead {
        uint64_t keyHigh, keyLow;
        std::shared_ptr<WalkDirectory> d;
    };
    static bool walkedLater(const Ahead& a, const Ahead& b);
    static bool walkedLater(const WalkDirectory* x, const WalkDirectory* y);
    static const WalkDirectory* ancestorAt(const WalkDirectory* d, uint32_t depth);
    // What a reading thread keeps from one listing to the next, so a listing
    // is built at its final size in one allocation per part.
    struct Scratch {
        std::vector<char> buffer;
        std::string names;
        std::vector<uint8_t> lengths;
        std::vector<uint32_t> hashes;
        std::vector<size_t> starts; // the name offset of every kPieceFiles-th file
        std::vector<std::shared_ptr<WalkDirectory>> subdirectories;
        std::vector<std::shared_ptr<WalkDirectory>> done; // passed over in ahead_, dropped after the lock
        // A reader's own few directories taken off ahead_ in one go, the one
        // walked first last: a folder without subdirectories then needs no
        // lock at all.
        std::vector<std::shared_ptr<WalkDirectory>> taken;
        Scratch();
        void trim();
    };
    // Reads d and queues its subdirectories. With next (a reader thread),
    // under the same lock takes the directory it should read next, if any.
    void read(const std::shared_ptr<WalkDirectory>& d, Scratch& scratch, bool ahead,
              std::shared_ptr<WalkDirectory>* next = nullptr);
    // Under mutex_: whether a reader may take a directory off ahead_ now;
    // popAhead takes the one walked first that is still to be read (null if
    // none), moving those passed over to done; takeAhead takes a reader's
    // share of the next few into scratch.taken.
    bool mayReadAhead() const;
    std::shared_ptr<WalkDirectory> popAhead(std::vector<std::shared_ptr<WalkDirectory>>& done);
    void pushAhead(std::shared_ptr<WalkDirectory> d); // under mutex_
    void takeAhead(Scratch& scratch);
    // Unlocks lock, then wakes up to n of the sleeping readers not woken yet.
    void wakeReaders(size_t n, std::unique_lock<std::mutex>& lock);
    // Under mutex_: directories a reader may take now and pieces not taken.
    size_t workLeft() const;
    // The status calls (and classification) of one listing's files, in
    // pieces of kPieceFiles; the pieces of a large folder are shared with
    // idle readers and the waiting walk.
    struct Pieces;
    // False when the folder turned out not to be searchable.
    bool statFiles(WalkDirectory& d, int fd, const std::vector<size_t>& starts, bool classify);
    // On the walk's thread: the status calls of a listing whose reader left
    // them to it; a folder that turns out not to be searchable is made
    // unreadable and its subdirectories, queued already, are let go.
    void statLeftToWalk(WalkDirectory& d);
    // Whether a reader leaves d's files' status to the walk, holding d's
    // descriptor for it (then the walk closes it, or the last subdirectory
    // opened).
    bool leaveStatusToWalk(WalkDirectory& d, int fd, size_t files);
    void runPieces(Pieces& job, bool once);
    void statPiece(Pieces& job, size_t k);
    // Takes part in a shared piece job, if any: under mutex_, drops the
    // jobs whose pieces are all taken and returns another, counted as helped.
    Pieces* jobToHelp();
    void doneHelping(Pieces& job);
    // Whether d (its root folder of the given inode), the root of a mount, shows a
    // folder the walk reaches through another mount; logs it when so.
    bool shownElsewhere(const WalkDirectory& d, uint64_t inode);
    std::string startPath_;
    std::once_flag mountsRead_;
    MountTable mounts_;
    std::string hostStart_; // the start's canonical host path
    int open(WalkDirectory& d);
    static int openOnce(const WalkDirectory& d);
    static int openAlongChain(const WalkDirectory& d);
    void keepOrClose(WalkDirectory& d, int fd);
    void closeHeld(WalkDirectory& d);
    size_t fdBudget_;
    std::atomic<size_t> heldFds_{0};
    void worker();
    // Starts up to n readers into into.
    void startReaders(std::vector<std::thread>& into, unsigned n);

    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned idle_ = 0;                 // readers waiting on wake_, under mutex_
    std::atomic<unsigned> sleeping_{0}; // the same, read without the lock
    unsigned wakened_ = 0;              // wake-ups sent and not yet taken by a sleeper, under mutex_
    // Directories known and not yet read, as a heap ordered by when the walk
    // will take them, so reading ahead always reads what it needs next.
    std::vector<Ahead> ahead_;
    std::atomic<size_t> pendingCost_{0}; // entries read and not yet consumed
    bool stopping_ = false;
    std::function<bool()> cancelled_;
    bool diskUsage_ = false;
    std::vector<std::thread> threads_;
    void noteReadTime(std::chrono::steady_clock::duration elapsed, size_t entries);
    unsigned extraReaders_ = 0;
    std::atomic<bool> extraStarted_{false};
    std::atomic<unsigned> listings_{0}, slowListings_{0};
    std::vector<std::thread> extraThreads_; // under mutex_ until stop
    Scratch walkScratch_;
    std::vector<Pieces*> jobs_;       // under mutex_
    std::atomic<size_t> jobCount_{0}; // jobs_.size(), read without the lock
    Classify classify_;
    std::atomic<bool> classifying_{false}; // classify_ is set
    // The folder the walk waits for a reader to read, if any, and the one it
    // took last (compared, never read through: it may be gone).
    std::atomic<const WalkDirectory*> walkWaitsFor_{nullptr};
    std::atomic<const WalkDirectory*> walkIn_{nullptr};
    // Whether d lies at most kChainAhead levels below the folder the walk
    // is in, each folder between holding one subdirectory and few other
    // entries: a chain the walk goes down next.
    bool belowWalkOnAChain(const WalkDirectory& d) const;
    bool spinBeforeWait_ = false; // the walk has a core to spare for it
};

// Whether calls on the file system at the host path wait on a peer (FUSE,
// NFS, SMB, 9p, ...) rather than on this machine's kernel and disks.
bool isRemoteFileSystem(const std::string& path);
