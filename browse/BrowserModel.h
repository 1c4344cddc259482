// One browser screen's view of the size tree, for every front end (the
// window's screens, the terminal browser): the node path down to the node
// shown, its children in display order (row i and slice i stand for entry i),
// the pie's slices with their colours, the rows' delete kinds, the refresh
// tick and type-ahead. Plain C++; a front end draws what it answers.
//
// Every operation may be called from any thread (the fields are read and
// written whole, under the model's own lock); the tree itself is read on the
// main thread, and while the scan runs only under lockTreeForReading()
// (updateDataWithNode takes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "browse/Palette.h"
#include "delete/DeleteKind.h"
#include "model/ZVDNode.h"

namespace browse {

class BrowserModel {
public:
    // While scanning the pie has 24 slices, one per child in creation order;
    // once scanned 9: the eight largest children and slice 8, the remainder,
    // which stands for every child from the ninth on.
    static constexpr size_t kScanSlices = 24;
    static constexpr size_t kSlices = 9;
    static constexpr size_t kRemainder = 8;

    BrowserModel() = default;
    BrowserModel(const BrowserModel&) = delete;
    BrowserModel& operator=(const BrowserModel&) = delete;

    // The node path: the root first, the node shown last. Absent until the
    // screen is loaded or given one.
    std::optional<NodePath> currentPath() const;
    void setCurrentPath(std::optional<NodePath> path);
    // The node shown (the last of the path), or null.
    Ref<ZVDNode> shownNode() const;
    // The path with a child of the shown node appended: where a tap on the
    // child leads, and the delete path of its row.
    NodePath pathWithChild(const Ref<ZVDNode>& child) const;
    Ref<ZVDNode> root() const;
    void setRoot(const Ref<ZVDNode>& root);
    bool showsRoot(const Ref<ZVDNode>& node) const { return node && node == root(); }

    // False while the tree is still being built; goes true once.
    bool doneScan() const;
    void setDoneScan(bool done);

    // Refreshing (updateDataWithNode): currentNodes := the node's children
    // (getNodes: by size, or while the root is unsorted by creation order);
    // then listed() runs (the pie reads that order); then, while scanning,
    // the listing is sorted by size (compareSize, largest first) for the rows.
    // While scanning all of it holds the tree's reading lock.
    void updateDataWithNode(const Ref<ZVDNode>& node, const std::function<void()>& listed = {});
    // The refresh tick while scanning: true once the root holds data, when
    // the screen refreshes.
    bool tickShowsData() const;

    // The listing.
    std::vector<Ref<ZVDNode>> currentNodes() const;
    void setCurrentNodes(std::vector<Ref<ZVDNode>> nodes);
    size_t rowCount() const;
    // Null outside the listing.
    Ref<ZVDNode> nodeAtRow(long row) const;
    std::optional<size_t> rowOfNode(const ZVDNode* node) const;

    // The pie: slice count, values (bytes), texts and colours.
    size_t sliceCount() const;
    uint64_t sliceValue(size_t slice) const;
    std::string sliceText(size_t slice) const;
    // The slice colour of a slice or row index: while scanning the child's
    // creation index picks the palette entry (paler from the tenth on), once
    // scanned the position does (0-7; the grey from 8 on).
    SliceColor sliceColorAtIndex(size_t index) const;
    // The slice a row is drawn in: rows 8 and beyond share the remainder's.
    static size_t sliceOfRow(size_t row) { return row < kRemainder ? row : kRemainder; }
    // The children a slice stands for (one, every one of the remainder, none).
    std::vector<Ref<ZVDNode>> nodesOfSlice(size_t slice) const;

    // The second title line: "<used> used out of <capacity>" on the root,
    // else the shown node's size text.
    std::string subtitle(uint64_t diskSize) const;

    // A saved scan (--load) rather than this machine's: nothing can be
    // deleted, and the root's subtitle ends in ", scanned <time>" (UTC;
    // not for a time of 0, a document without its header).
    void setSavedScan(std::time_t scanned) { savedScan_ = scanned; }
    bool savedScan() const { return savedScan_.has_value(); }

    // Deletes: the right bar button of a loaded screen ("Edit" where a
    // child could be deleted, else "Delete" where the shown node can be,
    // else none), and each row's kind.
    enum class DeleteButton { None, Edit, Delete };
    DeleteButton deleteButton() const;
    DeleteKind deleteKindOfRow(long row) const;

    // Files (nodes with a filename) at or below a node; counted once per
    // listing.
    uint64_t filesBelow(const ZVDNode& node) const;
    // A size as a share of the shown node's, in percent (0 when it is empty).
    double shareOfShown(uint64_t size) const;

    // Type-ahead: the first row whose name starts with the text, letters
    // compared without case (ASCII).
    std::optional<size_t> rowStartingWith(std::string_view text) const;

private:
    mutable std::mutex mutex_;
    Ref<ZVDNode> root_;
    std::optional<NodePath> currentPath_;
    std::vector<Ref<ZVDNode>> currentNodes_;
    bool doneScan_ = false;
    std::optional<std::time_t> savedScan_;
    mutable std::unordered_map<const ZVDNode*, uint64_t> fileCounts_;
};

// Letters typed in quick succession add up to one search; a pause longer
// than the interval starts a new one.
class TypeAhead {
public:
    explicit TypeAhead(uint64_t intervalMs = 400) : intervalMs_(intervalMs) {}
    // The text to search for after typing text at the time (milliseconds
    // of any steady clock).
    const std::string& type(std::string_view text, uint64_t nowMs);
    void reset() { typed_.clear(); }

private:
    uint64_t intervalMs_;
    uint64_t lastMs_ = 0;
    std::string typed_;
};

} // namespace browse
