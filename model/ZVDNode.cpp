#include "model/ZVDNode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

#include "model/SmallObjectArena.h"
#include "platform/foundation/PathText.h"

// Children keyed by their key text. Up to sixteen are kept in creation order
// and searched linearly; beyond that the slots form an open-addressing table.
struct ZVDNode::Children {
    uint32_t count;
    uint32_t capacity;
    ZVDNode** slots() { return reinterpret_cast<ZVDNode**>(this + 1); }

    static constexpr uint32_t kLinearMax = 16;
    static size_t bytes(uint32_t capacity) { return sizeof(Children) + capacity * sizeof(ZVDNode*); }
    static Children* make(uint32_t capacity) {
        void* mem = arena::allocate(bytes(capacity));
        auto* c = new (mem) Children{0, capacity};
        std::memset(c->slots(), 0, capacity * sizeof(ZVDNode*));
        return c;
    }
    static void free(Children* c) { arena::deallocate(c, bytes(c->capacity)); }
    // Linear tables grow by about half, so a folder of ten or so children
    // wastes little; hashed tables double (their capacity is a power of two).
    static uint32_t grown(uint32_t capacity) {
        if (capacity >= kLinearMax) return capacity * 2;
        return capacity < 4 ? capacity * 2 : std::min(kLinearMax, capacity + capacity / 2);
    }
    bool hashed() const { return capacity > kLinearMax; }
    static size_t hash(std::string_view k) { return std::hash<std::string_view>{}(k); }

    ZVDNode* find(std::string_view k) {
        ZVDNode** s = slots();
        if (!hashed()) {
            for (uint32_t i = 0; i < count; ++i)
                if (s[i]->key() == k) return s[i];
            return nullptr;
        }
        size_t mask = capacity - 1;
        for (size_t i = hash(k) & mask;; i = (i + 1) & mask) {
            if (!s[i]) return nullptr;
            if (s[i]->key() == k) return s[i];
        }
    }
    void placeHashed(ZVDNode* n) {
        ZVDNode** s = slots();
        size_t mask = capacity - 1;
        size_t i = hash(n->key()) & mask;
        while (s[i])
            i = (i + 1) & mask;
        s[i] = n;
    }
    // Adds a child that is not present; may reallocate the table.
    static Children* add(Children* c, ZVDNode* n) {
        if (!c) c = make(2);
        bool full = c->hashed() ? (c->count + 1) * 4 > c->capacity * 3 : c->count == c->capacity;
        if (full) {
            Children* bigger = make(grown(c->capacity));
            c->forEach([&](ZVDNode* x) { bigger->insertSlot(x); });
            free(c);
            c = bigger;
        }
        c->insertSlot(n);
        return c;
    }
    void insertSlot(ZVDNode* n) {
        if (hashed())
            placeHashed(n);
        else
            slots()[count] = n;
        ++count;
    }
    // Removes a child present in the table.
    void erase(ZVDNode* n) {
        ZVDNode** s = slots();
        if (!hashed()) {
            auto end = s + count;
            auto it = std::find(s, end, n);
            std::move(it + 1, end, it);
            s[--count] = nullptr;
            return;
        }
        size_t mask = capacity - 1;
        size_t i = 0;
        while (s[i] != n)
            ++i;
        s[i] = nullptr;
        --count;
        // Re-place the rest of the probe run so lookups still find them.
        for (size_t j = (i + 1) & mask; s[j]; j = (j + 1) & mask) {
            ZVDNode* x = std::exchange(s[j], nullptr);
            placeHashed(x);
        }
    }
    template <class F> void forEach(F&& f) {
        ZVDNode** s = slots();
        uint32_t n = hashed() ? capacity : count;
        for (uint32_t i = 0; i < n; ++i)
            if (s[i]) f(s[i]);
    }
};

namespace {

// Guards the string properties' pointers, so a reader on another thread never
// follows one that a writer is replacing.
std::mutex& stripe(const void* p) {
    static std::array<std::mutex, 64> locks;
    return locks[(reinterpret_cast<uintptr_t>(p) >> 6) % locks.size()];
}

struct NameTable {
    std::mutex mutex;
    std::unordered_map<const void*, std::string> names;
};
NameTable& nameTable() {
    static NameTable t;
    return t;
}

PathAtom* atomOf(uintptr_t fileValue) {
    return reinterpret_cast<PathAtom*>(fileValue & ~uintptr_t(3));
}

} // namespace

// Children and a file on one node (a leaf that later received children, or
// the other way round).
struct ZVDNode::Both {
    std::atomic<Children*> children;
    std::atomic<uintptr_t> file;
};

ZVDNode::ZVDNode(size_t index, uint32_t keyLen) : index_(index), bits_(kSortBit | keyLen) {
    static_assert(sizeof(ZVDNode) == 32, "a leaf is 32 bytes plus its key");
}

ZVDNode::Children* ZVDNode::children() const {
    uintptr_t s = slot_.load(std::memory_order_acquire);
    if ((s & kTagMask) == kChildrenTag) return reinterpret_cast<Children*>(s & ~kTagMask);
    if (s && (s & kTagMask) == 0) return reinterpret_cast<Both*>(s)->children.load(std::memory_order_acquire);
    return nullptr;
}

uintptr_t ZVDNode::fileValue() const {
    uintptr_t s = slot_.load(std::memory_order_acquire);
    uintptr_t tag = s & kTagMask;
    if (tag == kWholePathTag || tag == kInDirectoryTag) return s;
    if (s && tag == 0) return reinterpret_cast<Both*>(s)->file.load(std::memory_order_acquire);
    return 0;
}

void ZVDNode::setChildren(Children* c) {
    std::lock_guard lock(stripe(this));
    uintptr_t s = slot_.load(std::memory_order_relaxed);
    uintptr_t tag = s & kTagMask;
    if (s == 0 || tag == kChildrenTag) {
        slot_.store(reinterpret_cast<uintptr_t>(c) | kChildrenTag, std::memory_order_release);
    } else if (tag == 0) {
        reinterpret_cast<Both*>(s)->children.store(c, std::memory_order_release);
    } else {
        auto* both = new (arena::allocate(sizeof(Both))) Both{};
        both->children.store(c, std::memory_order_relaxed);
        both->file.store(s, std::memory_order_relaxed);
        slot_.store(reinterpret_cast<uintptr_t>(both), std::memory_order_release);
    }
}

ZVDNode* ZVDNode::make(std::string_view key, size_t index) {
    if (key.size() > kLenMask) throw ZVDException("Component too long");
    void* mem = arena::allocate(sizeof(ZVDNode) + key.size());
    auto* n = new (mem) ZVDNode(index, static_cast<uint32_t>(key.size()));
    if (!key.empty()) std::memcpy(reinterpret_cast<char*>(n + 1), key.data(), key.size());
    return n;
}

Ref<ZVDNode> ZVDNode::init() {
    return Ref<ZVDNode>::adopt(make({}, 0));
}

void ZVDNode::release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(this);
}

void ZVDNode::destroy(ZVDNode* first) {
    // Iterative teardown: a subtree tens of thousands of levels deep is freed
    // without recursion.
    std::vector<ZVDNode*> work{first};
    while (!work.empty()) {
        ZVDNode* n = work.back();
        work.pop_back();
        if (Children* c = n->children()) {
            c->forEach([&](ZVDNode* child) {
                if (child->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) work.push_back(child);
            });
            Children::free(c);
        }
        if (uintptr_t f = n->fileValue()) atomOf(f)->release();
        uintptr_t slot = n->slot_.load(std::memory_order_relaxed);
        if (slot && (slot & kTagMask) == 0) {
            reinterpret_cast<Both*>(slot)->~Both();
            arena::deallocate(reinterpret_cast<Both*>(slot), sizeof(Both));
        }
        if (n->bits_.load(std::memory_order_relaxed) & kNamedBit) {
            std::lock_guard lock(nameTable().mutex);
            nameTable().names.erase(n);
        }
        size_t bytes = sizeof(ZVDNode) + n->key().size();
        n->~ZVDNode();
        arena::deallocate(n, bytes);
    }
}

ZVDNode* ZVDNode::child(std::string_view key) const {
    Children* c = children();
    return c ? c->find(key) : nullptr;
}

void ZVDNode::forEachChild(const std::function<void(const ZVDNode&)>& f) const {
    if (Children* c = children()) c->forEach([&](ZVDNode* child) { f(*child); });
}

size_t ZVDNode::childCount() const {
    Children* c = children();
    return c ? c->count : 0;
}

ZVDNode* ZVDNode::childOrCreate(std::string_view key) {
    if (ZVDNode* c = child(key)) return c;
    ZVDNode* c = make(key, childCount());
    Children* table = children();
    Children* grown = Children::add(table, c);
    if (grown != table) setChildren(grown);
    return c;
}

uint64_t ZVDNode::Inserter::insert(std::string_view categoryPath, uintptr_t file, uint64_t fileSize) {
    // One node per component: the folder's components, then the leaf. A
    // category path that ends in "/" has its last component before that "/"
    // as the leaf ("a/" makes a the leaf, "a//" a leaf with an empty name
    // under a); an empty component makes a node with an empty name.
    std::string_view path = categoryPath;
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    bool hasFolder = slash != std::string_view::npos;
    std::string_view folder = hasFolder ? path.substr(0, slash) : std::string_view();
    std::string_view leafKey = hasFolder ? path.substr(slash + 1) : path;
    // The chain of the last folder is reused while files keep going to it.
    // A folder path, even an empty one, has at least one component, so the
    // chain's length tells a folder "" from no folder.
    if (!haveFolder_ || folder_ != folder || hasFolder != (chain_.size() > 1)) {
        haveFolder_ = false;
        chain_.assign(1, &root_);
        if (hasFolder) {
            std::string_view rest = folder;
            for (;;) {
                size_t s = rest.find('/');
                std::string_view key = s == std::string_view::npos ? rest : rest.substr(0, s);
                chain_.push_back(chain_.back()->childOrCreate(key));
                if (s == std::string_view::npos) break;
                rest.remove_prefix(s + 1);
            }
        }
        folder_.assign(folder);
        haveFolder_ = true;
    }
    ZVDNode* leaf = chain_.back()->childOrCreate(leafKey);
    // Every node from the receiver down to the leaf's parent gains the size;
    // the leaf takes it as its own. The inserter is the tree's only writer: a
    // plain read and write of each size is enough (readers still see whole
    // values) and avoids a locked read-modify-write per level.
    for (ZVDNode* x : chain_)
        x->size_.store(x->size_.load(std::memory_order_relaxed) + fileSize, std::memory_order_relaxed);
    leaf->size_.store(fileSize, std::memory_order_relaxed);
    atomOf(file)->retain();
    leaf->storeFile(file);
    return fileSize;
}

uint64_t ZVDNode::Inserter::addNode(std::string_view categoryPath, PathAtom* file, uint64_t fileSize) {
    return insert(categoryPath, reinterpret_cast<uintptr_t>(file) | kWholePathTag, fileSize);
}

uint64_t ZVDNode::Inserter::addNodeInDirectory(std::string_view categoryPath, PathAtom* directory,
                                               uint64_t fileSize) {
    return insert(categoryPath, reinterpret_cast<uintptr_t>(directory) | kInDirectoryTag, fileSize);
}

uint64_t ZVDNode::addNode(std::string_view categoryPath, PathAtom* file, uint64_t fileSize) {
    return Inserter(*this).addNode(categoryPath, file, fileSize);
}

uint64_t ZVDNode::addNodeInDirectory(std::string_view categoryPath, PathAtom* directory, uint64_t fileSize) {
    return Inserter(*this).addNodeInDirectory(categoryPath, directory, fileSize);
}

void ZVDNode::storeFile(uintptr_t tagged) {
    // A new leaf's first file: nothing is replaced or freed, so readers need
    // no lock to see either nothing or the whole value.
    if (tagged && slot_.load(std::memory_order_relaxed) == 0) {
        slot_.store(tagged, std::memory_order_release);
        return;
    }
    uintptr_t old;
    {
        std::lock_guard lock(stripe(this));
        uintptr_t s = slot_.load(std::memory_order_relaxed);
        uintptr_t tag = s & kTagMask;
        if (s == 0 || tag == kWholePathTag || tag == kInDirectoryTag) {
            old = s;
            slot_.store(tagged, std::memory_order_release);
        } else if (tag == 0) {
            old = reinterpret_cast<Both*>(s)->file.exchange(tagged, std::memory_order_acq_rel);
        } else if (tagged) {
            auto* both = new (arena::allocate(sizeof(Both))) Both{};
            both->children.store(reinterpret_cast<Children*>(s & ~kTagMask), std::memory_order_relaxed);
            both->file.store(tagged, std::memory_order_relaxed);
            slot_.store(reinterpret_cast<uintptr_t>(both), std::memory_order_release);
            old = 0;
        } else {
            old = 0;
        }
    }
    if (old) atomOf(old)->release();
}

void ZVDNode::removeNode(ZVDNode* node, const NodePath& affectedNodes) {
    int keys = 0;
    Children* table = children();
    if (table) table->forEach([&](ZVDNode* c) { keys += c == node; });
    if (keys != 1) throw ZVDException("Unexpected number of keys in node");
    uint64_t s = node->size();
    table->erase(node);
    Ref<ZVDNode> hold = Ref<ZVDNode>::adopt(node); // the map's reference, dropped at the end
    for (const auto& n : affectedNodes)
        n->size_.fetch_sub(s, std::memory_order_relaxed);
}

std::vector<Ref<ZVDNode>> ZVDNode::getNodes() const {
    std::vector<Ref<ZVDNode>> out;
    out.reserve(childCount());
    if (Children* table = children()) table->forEach([&](ZVDNode* c) { out.emplace_back(c); });
    if (sort())
        std::sort(out.begin(), out.end(), [](const Ref<ZVDNode>& a, const Ref<ZVDNode>& b) {
            return a->compareSize(*b) == NSComparisonResult::NSOrderedAscending;
        });
    else
        std::sort(out.begin(), out.end(), [](const Ref<ZVDNode>& a, const Ref<ZVDNode>& b) {
            return a->compareIndex(*b) == NSComparisonResult::NSOrderedAscending;
        });
    return out;
}

NSComparisonResult ZVDNode::compareSize(const ZVDNode& other) const {
    uint64_t a = size(), b = other.size();
    if (a < b) return NSComparisonResult::NSOrderedDescending;
    if (a > b) return NSComparisonResult::NSOrderedAscending;
    return NSComparisonResult::NSOrderedSame;
}

NSComparisonResult ZVDNode::compareIndex(const ZVDNode& other) const {
    size_t a = index(), b = other.index();
    if (a < b) return NSComparisonResult::NSOrderedAscending;
    if (a > b) return NSComparisonResult::NSOrderedDescending;
    return NSComparisonResult::NSOrderedSame;
}

std::string ZVDNode::name() const {
    if (bits_.load(std::memory_order_acquire) & kNamedBit) {
        std::lock_guard lock(nameTable().mutex);
        auto it = nameTable().names.find(this);
        if (it != nameTable().names.end()) return it->second;
    }
    return std::string(key());
}

void ZVDNode::setName(std::string_view name) {
    {
        std::lock_guard lock(nameTable().mutex);
        nameTable().names[this] = std::string(name);
    }
    bits_.fetch_or(kNamedBit, std::memory_order_release);
}

void ZVDNode::setSort(bool sort) {
    if (sort)
        bits_.fetch_or(kSortBit, std::memory_order_relaxed);
    else
        bits_.fetch_and(~kSortBit, std::memory_order_relaxed);
}

bool ZVDNode::hasFilename() const {
    std::lock_guard lock(stripe(this));
    return fileValue() != 0;
}

ZVDNode::FileParts ZVDNode::fileParts() const {
    std::lock_guard lock(stripe(this));
    uintptr_t tagged = fileValue();
    if (!tagged) return {};
    return {Ref<PathAtom>(atomOf(tagged)), (tagged & kTagMask) == kInDirectoryTag};
}

std::string ZVDNode::filename() const {
    FileParts parts = fileParts();
    if (!parts.atom) return {};
    std::string out = parts.atom->path();
    if (parts.inDirectory) {
        appendSlash(out);
        out += key();
    }
    return out;
}

void ZVDNode::setFilename(std::string_view filename) {
    storeFile(reinterpret_cast<uintptr_t>(PathAtom::make(nullptr, filename)) | kWholePathTag);
}

void ZVDNode::clearFilename() {
    storeFile(0);
}
