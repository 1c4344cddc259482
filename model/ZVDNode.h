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

#include "model/NodeStorage.h"
#include "model/PathAtom.h"
#include "model/Ref.h"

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

class ZVDNode : private node_detail::NodeStorage {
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
    // The key the node is stored under in its parent.
    using NodeStorage::key;
    // Size and index are written only by the tree's single writer.
    using NodeStorage::index;
    using NodeStorage::setSize;
    using NodeStorage::size;
    void setIndex(size_t i);
    using NodeStorage::sort;
    void setSort(bool sort);

    size_t childCount() const;
    // Calls f with each child, in no particular order.
    void forEachChild(const std::function<void(const ZVDNode&)>& f) const;
    // The child stored under the key, or null.
    ZVDNode* child(std::string_view key) const;

    using NodeStorage::retain;
    void release();

    // Files many files into one root, one folder's run at a time: the
    // scan's insertion (model/NodeInserter.h).
    class Inserter;

private:
    struct Children;
    // retainFile false: the caller gives the node its reference to the atom.
    static ZVDNode* make(std::string_view key, size_t index, uintptr_t file, bool retainFile = true);
    ~ZVDNode() = default;
    static void destroy(ZVDNode* n);

    // The child under the key, made (with the file, a tagged atom or 0) when
    // there is none; *made tells which.
    // With knownHash, it is the key's keyHash (or its low 32 bits); with
    // retainFile false a child made gets no reference to the file's atom. A
    // linear children table that must grow grows to hold linearTarget.
    ZVDNode* childOrCreate(std::string_view key, uintptr_t file, bool* made,
                           const uint64_t* knownHash = nullptr, bool retainFile = true,
                           uint32_t linearTarget = 0);
    void storeFile(uintptr_t tagged);

    explicit ZVDNode(uint32_t bits) : NodeStorage(bits) {}

    // The name is the key unless a name was set (then it lives in a side
    // table). A leaf's file and an inner node's children share one handle,
    // so a leaf costs one small allocation of its header plus its key.
    struct Both;
    void setTag(uint32_t tag); // the stripe lock held, or no other thread
    // What slot_ names when the tag is kChildrenTag: a Both, or else a
    // table. Readers tell them apart by the object itself; the writer, whose
    // old table may already be freed, by kBothBit.
    Both* both() const;
    Both* heldBoth() const; // the stripe lock held, or no other thread: null when there is none
    void holdBoth(Both* b); // the same

    bool indexIsElsewhere() const;
    void writeIndex(size_t i); // the stripe lock held, or no other thread
    static size_t bytesFor(bool wide, size_t keyLength);
    Children* children() const;
    uintptr_t fileValue() const; // the stripe lock held, or no other thread
    void setChildren(Children* c);
};
