// Files many files into one root, remembering the nodes of the last
// category folder, so files filed one after another into the same folder
// cost one lookup each; ZVDNode::addNode is one such insertion. Valid while
// nothing else changes the tree (the scan's single insertion queue). The
// folders above the last one used have their sizes complete once the
// inserter ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/PathAtom.h"
#include "model/SmallObjectArena.h"
#include "model/ZVDNode.h"

class ZVDNode::Inserter {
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

    // The hash the children tables place keys by (their visiting order
    // depends on it); its low 32 bits are enough to place a key.
    static uint64_t keyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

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
