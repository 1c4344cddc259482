#include "browse/BrowserModel.h"

#include <algorithm>

#include "export/ReportText.h"
#include "model/SizeText.h"
#include "scan/ScanFileSystem.h"

namespace browse {

std::optional<NodePath> BrowserModel::currentPath() const {
    std::lock_guard lock(mutex_);
    return currentPath_;
}

void BrowserModel::setCurrentPath(std::optional<NodePath> path) {
    std::lock_guard lock(mutex_);
    currentPath_ = std::move(path);
}

Ref<ZVDNode> BrowserModel::shownNode() const {
    std::lock_guard lock(mutex_);
    return currentPath_ && !currentPath_->empty() ? currentPath_->back() : Ref<ZVDNode>();
}

NodePath BrowserModel::pathWithChild(const Ref<ZVDNode>& child) const {
    NodePath path = currentPath().value_or(NodePath{});
    path.push_back(child);
    return path;
}

Ref<ZVDNode> BrowserModel::root() const {
    std::lock_guard lock(mutex_);
    return root_;
}

void BrowserModel::setRoot(const Ref<ZVDNode>& root) {
    std::lock_guard lock(mutex_);
    root_ = root;
}

bool BrowserModel::doneScan() const {
    std::lock_guard lock(mutex_);
    return doneScan_;
}

void BrowserModel::setDoneScan(bool done) {
    std::lock_guard lock(mutex_);
    doneScan_ = done;
}

void BrowserModel::updateDataWithNode(const Ref<ZVDNode>& node, const std::function<void()>& listed) {
    if (!node) return;
    const bool scanning = !doneScan();
    // While the scan runs the node-creator queue inserts into this very tree:
    // the listing, the pie's reads and the re-sort happen while no insertion
    // is in progress.
    std::unique_lock<std::mutex> treeLock;
    if (scanning) treeLock = lockTreeForReading();
    std::vector<Ref<ZVDNode>> nodes = node->getNodes();
    {
        std::lock_guard lock(mutex_);
        currentNodes_ = nodes;
        fileCounts_.clear();
    }
    if (listed) listed();
    if (!scanning) return;
    std::stable_sort(nodes.begin(), nodes.end(), [](const Ref<ZVDNode>& a, const Ref<ZVDNode>& b) {
        return a->compareSize(*b) == NSComparisonResult::NSOrderedAscending;
    });
    std::lock_guard lock(mutex_);
    currentNodes_ = std::move(nodes);
}

bool BrowserModel::tickShowsData() const {
    Ref<ZVDNode> r = root();
    return r && r->size() > 0;
}

std::vector<Ref<ZVDNode>> BrowserModel::currentNodes() const {
    std::lock_guard lock(mutex_);
    return currentNodes_;
}

void BrowserModel::setCurrentNodes(std::vector<Ref<ZVDNode>> nodes) {
    std::lock_guard lock(mutex_);
    currentNodes_ = std::move(nodes);
    fileCounts_.clear();
}

size_t BrowserModel::rowCount() const {
    std::lock_guard lock(mutex_);
    return currentNodes_.size();
}

Ref<ZVDNode> BrowserModel::nodeAtRow(long row) const {
    std::lock_guard lock(mutex_);
    if (row < 0 || size_t(row) >= currentNodes_.size()) return Ref<ZVDNode>();
    return currentNodes_[size_t(row)];
}

std::optional<size_t> BrowserModel::rowOfNode(const ZVDNode* node) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < currentNodes_.size(); ++i)
        if (currentNodes_[i].get() == node) return i;
    return std::nullopt;
}

size_t BrowserModel::sliceCount() const {
    return doneScan() ? kSlices : kScanSlices;
}

uint64_t BrowserModel::sliceValue(size_t i) const {
    std::lock_guard lock(mutex_);
    const size_t n = currentNodes_.size();
    if (!doneScan_ || i < kRemainder) return i < n ? currentNodes_[i]->size() : 0;
    if (i > kRemainder) return 0;
    uint64_t rest = 0;
    for (size_t j = kRemainder; j < n; ++j)
        rest += currentNodes_[j]->size();
    return rest;
}

std::string BrowserModel::sliceText(size_t i) const {
    std::lock_guard lock(mutex_);
    if (i >= currentNodes_.size() || (doneScan_ && i >= kRemainder)) return {};
    return currentNodes_[i]->name();
}

SliceColor BrowserModel::sliceColorAtIndex(size_t i) const {
    std::lock_guard lock(mutex_);
    size_t k = i;
    if (!doneScan_) {
        if (i < currentNodes_.size()) k = currentNodes_[i]->index();
        if (k >= 9) return {int64_t(k % 8), unsigned(std::min<size_t>(k / 8, 63))};
        return {int64_t(k), 0};
    }
    return {k < kRemainder ? int64_t(k) : -1, 0};
}

std::vector<Ref<ZVDNode>> BrowserModel::nodesOfSlice(size_t slice) const {
    std::lock_guard lock(mutex_);
    const size_t n = currentNodes_.size();
    if (doneScan_ && slice == kRemainder && n > kRemainder)
        return {currentNodes_.begin() + kRemainder, currentNodes_.end()};
    if (slice < n && (!doneScan_ || slice < kRemainder)) return {currentNodes_[slice]};
    return {};
}

std::string BrowserModel::subtitle(uint64_t diskSize) const {
    Ref<ZVDNode> node = shownNode();
    if (!node) return {};
    if (showsRoot(node)) {
        std::string text = usedOutOf(node->size(), diskSize);
        if (savedScan_ && *savedScan_ != 0) text += ", scanned " + savedScanTimeText(*savedScan_);
        return text;
    }
    return sizeText(node->size());
}

BrowserModel::DeleteButton BrowserModel::deleteButton() const {
    NodePath path = currentPath().value_or(NodePath{});
    if (path.empty() || savedScan_) return DeleteButton::None;
    if (canDeleteChildOfPath(path)) return DeleteButton::Edit;
    if (deleteKindForPath(path) != DeleteKindNone) return DeleteButton::Delete;
    return DeleteButton::None;
}

DeleteKind BrowserModel::deleteKindOfRow(long row) const {
    Ref<ZVDNode> node = nodeAtRow(row);
    return node && !savedScan_ ? deleteKindForPath(pathWithChild(node)) : DeleteKindNone;
}

uint64_t BrowserModel::filesBelow(const ZVDNode& node) const {
    {
        std::lock_guard lock(mutex_);
        if (auto it = fileCounts_.find(&node); it != fileCounts_.end()) return it->second;
    }
    uint64_t count = 0;
    std::vector<const ZVDNode*> pending{&node};
    while (!pending.empty()) {
        const ZVDNode* n = pending.back();
        pending.pop_back();
        if (n->hasFilename()) ++count;
        n->forEachChild([&pending](const ZVDNode& c) { pending.push_back(&c); });
    }
    std::lock_guard lock(mutex_);
    fileCounts_[&node] = count;
    return count;
}

double BrowserModel::shareOfShown(uint64_t size) const {
    Ref<ZVDNode> shown = shownNode();
    if (!shown || shown->size() == 0) return 0.0;
    return 100.0 * double(size) / double(shown->size());
}

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(s[i]) != lowerAscii(prefix[i])) return false;
    return true;
}

} // namespace

std::optional<size_t> BrowserModel::rowStartingWith(std::string_view text) const {
    if (text.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < currentNodes_.size(); ++i)
        if (startsWithIgnoringCase(currentNodes_[i]->name(), text)) return i;
    return std::nullopt;
}

const std::string& TypeAhead::type(std::string_view text, uint64_t nowMs) {
    if (typed_.empty() || nowMs - lastMs_ > intervalMs_) typed_.clear();
    lastMs_ = nowMs;
    typed_ += text;
    return typed_;
}

} // namespace browse
