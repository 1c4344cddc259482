// A node of the size tree: one level per component of a category path, each
// node carrying the total size of every file filed beneath it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/PathAtom.h"
#include "model/Ref.h"
#include "model/SmallObjectArena.h"

// A broken invariant of the model.
class ZVDException : public std::runtime_error {
public:
    explicit ZVDException(const std::string& reason) : std::runtime_error(reason) {}
    static constexpr const char* name = "ZVDException";
    std::string reason() const { return what(); }
};

enum class NSComparisonResult { NSOrderedAscending = -1, NSOrderedSame = 0, NSOrderedDescending = 1 };

class ZVDNode;
// The ordered array of nodes from the root to the node a screen shows or an
// operation acts on; it holds its nodes.
using NodePath = std::vector<Ref<ZVDNode>>;

class ZVDNode {
public:
    // A node with the defaults: no children, sort true, name "", no filename,
    // size 0, index 0.
    static Ref<ZVDNode> init();

    ZVDNode(const ZVDNode&) = delete;
    ZVDNode& operator=(const ZVDNode&) = delete;

    // Files the file under the category path and returns the bytes added to
    // this node's size. The real path is a shared atom and the size is already
    // read (scan/NodeFiles.h files a file by its path alone).
    uint64_t addNode(std::string_view categoryPath, PathAtom* file, uint64_t fileSize);
    // The same where the file's real path is directory + "/" + the category
    // path's last component (the walk's common case: no atom per file).
    uint64_t addNodeInDirectory(std::string_view categoryPath, PathAtom* directory, uint64_t fileSize);

    // Unlinks a direct child and subtracts its size from every affected node.
    // Throws ZVDException "Unexpected number of keys in node" when the node
    // is not stored under exactly one key; nothing is changed then.
    void removeNode(ZVDNode* node, const NodePath& affectedNodes);

    // The children, by size (largest first) when sort is true, else by index.
    std::vector<Ref<ZVDNode>> getNodes() const;

    NSComparisonResult compareSize(const ZVDNode& other) const;
    NSComparisonResult compareIndex(const ZVDNode& other) const;

    std::string name() const;
    void setName(std::string_view name);
    // Empty when the node has no filename.
    std::string filename() const;
    bool hasFilename() const;
    void setFilename(std::string_view filename);
    void clearFilename();
    // The filename as stored: an atom, and whether "/" + the node's key
    // completes it (then the atom is the file's directory). Lets a writer that
    // visits many files of one directory build that directory's path once.
    struct FileParts {
        Ref<PathAtom> atom;
        bool inDirectory = false;
    };
    FileParts fileParts() const;
    // The same without a reference or the stripe lock, for a reader of a tree
    // no thread is changing any more (the writers of the finished tree): the
    // atom lives as long as the node keeps it.
    struct FilePartsView {
        const PathAtom* atom = nullptr;
        bool inDirectory = false;
    };
    FilePartsView filePartsOfFinishedTree() const;
    std::string_view key() const {
        uint32_t b = bits_.load(std::memory_order_relaxed);
        const char* p = tail() + (b & kWideBit ? kExtraBytes : 0);
        size_t len = (b >> kLenShift) & kLongKey;
        if (len == kLongKey) [[unlikely]]
            return longKey(p);
        return {p, len};
    }
    uint64_t size() const {
        uint64_t s = word_.load(std::memory_order_relaxed) & kSizeMask;
        return s != kSizeElsewhere ? s : sizeElsewhere();
    }
    // Size and index share one word, written only by the tree's single
    // writer: a plain read and write of it keeps the other field.
    void setSize(uint64_t s) {
        uint64_t w = word_.load(std::memory_order_relaxed);
        if (s < kSizeElsewhere && (w & kSizeMask) != kSizeElsewhere) [[likely]]
            word_.store((w & ~kSizeMask) | s, std::memory_order_relaxed);
        else
            writeSize(s);
    }
    size_t index() const {
        uint64_t i = word_.load(std::memory_order_relaxed) >> kIndexShift;
        return i != kIndexElsewhere ? i : indexElsewhere();
    }
    void setIndex(size_t i);
    bool sort() const { return (bits_.load(std::memory_order_relaxed) & kSortBit) != 0; }
    void setSort(bool sort);

    size_t childCount() const;
    // Calls f with each child, in no particular order.
    void forEachChild(const std::function<void(const ZVDNode&)>& f) const;
    // The child stored under the key, or null.
    ZVDNode* child(std::string_view key) const;

    void retain() {
        if (bits_.fetch_add(kRefOne, std::memory_order_relaxed) >= kRefLast) [[unlikely]]
            tooManyReferences();
    }
    void release();

    // Files many files into one root, remembering the nodes of the last
    // category folder, so files filed one after another into the same folder
    // cost one lookup each; addNode is one such insertion. Valid while
    // nothing else changes the tree (the scan's single insertion queue).
    // The folders above the last one used have their sizes complete once
    // the inserter ends.
    class Inserter {
    public:
        explicit Inserter(ZVDNode& root) : root_(root) {}
        ~Inserter();
        Inserter(const Inserter&) = delete;
        Inserter& operator=(const Inserter&) = delete;
        uint64_t addNode(std::string_view categoryPath, PathAtom* file, uint64_t fileSize);
        uint64_t addNodeInDirectory(std::string_view categoryPath, PathAtom* directory, uint64_t fileSize);

        // A run of files of one directory filed into one folder: each file
        // as addNodeInDirectory(folder + "/" + name, directory, size) would
        // file it, with the folder's nodes found once. The folder's nodes
        // gain the run's bytes when it ends (endRun, the next beginRun or
        // insertion, or the inserter's end); the directory's atom must stay
        // alive until then. name holds no "/" and hash is keyHash(name) or
        // its low 32 bits. expectedFiles (how many files the run will
        // likely bring) only chooses how the folder's table is filled.
        void beginRun(std::string_view folder, PathAtom* directory, size_t expectedFiles = 0);
        void addToRun(std::string_view name, uint64_t hash, uint64_t fileSize);
        void endRun();

    private:
        // The one insertion walk: file is the leaf's atom with its tag, not
        // yet retained.
        uint64_t insert(std::string_view categoryPath, uintptr_t file, uint64_t fileSize);
        // Makes chain_ the nodes of the folder (none but the root without one).
        void useFolder(std::string_view folder, bool hasFolder);
        ZVDNode& root_;
        std::string folder_;
        bool haveFolder_ = false;
        std::vector<ZVDNode*> chain_; // the root and every node of folder_
        std::vector<uint32_t> ends_;  // where each component of folder_ ends in it
        // Sizes go to the deepest node of chain_ only; pending_[k] is what
        // chain_[k] gained that the nodes above it have not yet. It moves up
        // a level as the chain is cut below it, and to the root when the
        // inserter ends: a deep folder costs its depth once, not per file.
        std::vector<uint64_t> pending_;
        void addToChain(uint64_t bytes);
        void cutChain(size_t keep);
        // The run under way: the directory's tagged atom (0: none), the
        // bytes not yet added to chain_, and the leaves made that still owe
        // the atom a reference.
        uintptr_t runFile_ = 0;
        uint64_t runBytes_ = 0;
        uint32_t runMade_ = 0;
        uint32_t runLinearTarget_ = 0; // the children the run's folder will have, up to a linear table's
        // A run that fills its folder's hashed table (or turns a linear one
        // into one) works on a flat copy of its slots, each with the low 32
        // bits of its key's hash: no child is read or hashed again when the
        // table doubles, no sparse group is grown per child. The copy places
        // children as the table itself would, so the table stored back at
        // the run's end visits them in the same order.
        bool startFlat();
        ZVDNode* flatChildOrCreate(std::string_view name, uint32_t hash, bool* made);
        void endFlat();
        bool flatWanted_ = false, flatInUse_ = false;
        uint32_t flatCount_ = 0, flatAdded_ = 0;
        std::vector<arena::Handle> flatEntries_, spareEntries_; // 0: a free slot
        std::vector<uint32_t> flatHashes_, spareHashes_;
    };

    // The hash the children tables place keys by (their visiting order
    // depends on it); its low 32 bits are enough to place a key.
    static uint64_t keyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

private:
    struct Children;
    // bits_: the sort and named flags, whether the node has a wide index
    // (below), the tag of what slot_ names, the key's length (kLongKey: the
    // key is kept apart) and, above them, the reference count. Up to
    // 2^19 - 1 references.
    static constexpr uint32_t kSortBit = 1u << 0;
    static constexpr uint32_t kNamedBit = 1u << 1;
    static constexpr uint32_t kWideBit = 1u << 2;
    static constexpr unsigned kTagShift = 3;
    static constexpr unsigned kLenShift = 5;
    static constexpr uint32_t kLongKey = 0xFF;
    static constexpr unsigned kRefShift = 13;
    static constexpr uint32_t kRefOne = 1u << kRefShift;
    static constexpr uint32_t kRefLast = ~uint32_t{0} & ~(kRefOne - 1);
    static constexpr size_t kMaxKey = (size_t{1} << 30) - 1;
    // word_: the size in the low 47 bits, kBothBit, the index in the high
    // 16. A size too large for its bits is kSizeElsewhere there and lives in
    // a side table. An index too large for its bits is kIndexElsewhere there
    // and lives in the 32-bit field after the header of a wide node (one
    // made with such an index), or in a side table.
    static constexpr unsigned kIndexShift = 48;
    static constexpr uint64_t kBothBit = uint64_t{1} << 47; // slot_ names a Both
    static constexpr uint64_t kSizeMask = kBothBit - 1;
    static constexpr uint64_t kSizeElsewhere = kSizeMask;
    static constexpr uint64_t kIndexElsewhere = 0xFFFF;
    static constexpr uint32_t kWideElsewhere = 0xFFFFFFFF;
    static constexpr size_t kExtraBytes = 4;
    // Tags of a file value: the atom is the whole path, or its directory.
    // In bits_ the same tags say what slot_'s handle names (none when 0):
    // the file's atom, or (kChildrenTag) the children table or a Both.
    static constexpr uintptr_t kWholePathTag = 1;
    static constexpr uintptr_t kInDirectoryTag = 2;
    static constexpr uintptr_t kChildrenTag = 3;
    static constexpr uintptr_t kTagMask = 3;

    // retainFile false: the caller gives the node its reference to the atom.
    static ZVDNode* make(std::string_view key, size_t index, uintptr_t file, bool retainFile = true);
    ~ZVDNode() = default;
    static void destroy(ZVDNode* n);
    // Drops one reference; true when it was the last.
    bool unref() { return (bits_.fetch_sub(kRefOne, std::memory_order_acq_rel) >> kRefShift) == 1; }
    [[noreturn]] static void tooManyReferences();

    // The child under the key, made (with the file, a tagged atom or 0) when
    // there is none; *made tells which.
    // With knownHash, it is the key's keyHash (or its low 32 bits); with
    // retainFile false a child made gets no reference to the file's atom. A
    // linear children table that must grow grows to hold linearTarget.
    ZVDNode* childOrCreate(std::string_view key, uintptr_t file, bool* made,
                           const uint64_t* knownHash = nullptr, bool retainFile = true,
                           uint32_t linearTarget = 0);
    void storeFile(uintptr_t tagged);

    explicit ZVDNode(uint32_t bits) : bits_(bits) {}

    // The key is stored inline after the 16-byte header, preceded by the
    // wide index when the node has one; a key of kLongKey bytes or more is
    // kept apart, its length and address in its place; the name is the
    // key unless a name was set (then it lives in a side table). A leaf's
    // file and an inner node's children share one handle, so a leaf costs
    // one small allocation of 16 bytes plus its key. (Where handles are
    // whole addresses, the header is 20 bytes.)
    struct Both;
    uint32_t tag() const { return (bits_.load(std::memory_order_acquire) >> kTagShift) & kTagMask; }
    void setTag(uint32_t tag); // the stripe lock held, or no other thread
    // What slot_ names when the tag is kChildrenTag: a Both, or else a
    // table. Readers tell them apart by the object itself; the writer, whose
    // old table may already be freed, by kBothBit.
    Both* both() const;
    Both* heldBoth() const; // the stripe lock held, or no other thread: null when there is none
    void holdBoth(Both* b); // the same

    uint64_t sizeElsewhere() const;
    void writeSize(uint64_t s);
    static uint64_t saturatingSum(uint64_t a, uint64_t b) {
        uint64_t sum;
        return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
    }
    // Adds to the size (the single writer); a sum past 2^64 - 1 stays there.
    // The fast path cannot overflow; only the rare wide one saturates.
    void addSize(uint64_t d) {
        uint64_t w = word_.load(std::memory_order_relaxed);
        if (d < kSizeElsewhere && (w & kSizeMask) + d < kSizeElsewhere) [[likely]]
            word_.store(w + d, std::memory_order_relaxed);
        else
            writeSize(saturatingSum(size(), d));
    }
    const char* tail() const { return reinterpret_cast<const char*>(this) + offsetof(ZVDNode, tail_); }
    static std::string_view longKey(const char* p);
    size_t indexElsewhere() const;
    bool indexIsElsewhere() const;
    void writeIndex(size_t i); // the stripe lock held, or no other thread
    static size_t bytesFor(bool wide, size_t keyLength);
    Children* children() const;
    uintptr_t fileValue() const; // the stripe lock held, or no other thread
    void setChildren(Children* c);

    std::atomic<uint64_t> word_{0};
    std::atomic<arena::Handle> slot_{0};
    std::atomic<uint32_t> bits_;
    char tail_[4]; // the first bytes of what follows the header
};
