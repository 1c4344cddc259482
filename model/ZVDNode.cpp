#include "model/ZVDNode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

#include "model/NodeInserter.h"
#include "model/SmallObjectArena.h"
#include "platform/foundation/PathText.h"

// Children keyed by their key text. Up to sixteen are kept in creation order
// and searched linearly. Beyond that the children are placed as in an open-addressing
// table (a power of two of slots, linear probing, at most three quarters
// full, doubling), which fixes the order they are visited in; the table is
// stored sparsely: per group of 64 slots a bitmap of the used ones and an
// array of their entries, so an empty slot costs one bit. An entry is the
// child's arena handle.
struct ZVDNode::Children {
    using Entry = arena::Handle;
    uint32_t count;
    uint32_t capacity; // slots: up to kLinearMax entries, or the hashed table's

    static constexpr uint32_t kLinearMax = 16;
    static constexpr unsigned kGroupSlots = 64;
    static constexpr uint32_t kGroupGrain = 8; // entries a group's array grows by

    struct Group {
        uint64_t used;
        Entry* entries; // one per used slot, in slot order
    };
    Entry* linear() { return reinterpret_cast<Entry*>(this + 1); }
    Group* groups() { return reinterpret_cast<Group*>(this + 1); }
    uint32_t groupCount() const { return capacity < kGroupSlots ? 1 : capacity / kGroupSlots; }

    bool hashed() const { return capacity > kLinearMax; }
    size_t bytes() const { return bytes(capacity); }
    static size_t bytes(uint32_t capacity) {
        if (capacity <= kLinearMax) return sizeof(Children) + capacity * sizeof(Entry);
        return sizeof(Children) + (capacity < kGroupSlots ? 1 : capacity / kGroupSlots) * sizeof(Group);
    }
    static Children* make(uint32_t capacity) {
        size_t b = bytes(capacity);
        void* mem = arena::allocate(b);
        auto* c = new (mem) Children{0, capacity};
        std::memset(c + 1, 0, b - sizeof(Children));
        return c;
    }
    static void free(Children* c) {
        if (c->hashed()) {
            Group* g = c->groups();
            for (uint32_t i = 0; i < c->groupCount(); ++i)
                freeEntries(g[i].entries, popcount(g[i].used));
        }
        arena::deallocate(c, c->bytes());
    }
    // Linear tables grow by about a quarter, so a folder of ten or so
    // children wastes little; hashed tables double.
    static uint32_t grown(uint32_t capacity) {
        if (capacity >= kLinearMax) return capacity * 2;
        return capacity < 4 ? capacity * 2 : std::min(kLinearMax, capacity + capacity / 4);
    }
    static uint64_t hash(std::string_view k) { return Inserter::keyHash(k); }
    static ZVDNode* node(Entry e) { return static_cast<ZVDNode*>(arena::fromHandle(e)); }
    static Entry entry(ZVDNode* n) { return arena::handleOf(n); }

    // The sparse slots of a hashed table.
    // Inline (the portable build has no popcount instruction, and the
    // library's is a call).
    static uint32_t popcount(uint64_t x) {
        x = x - ((x >> 1) & 0x5555555555555555u);
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
    }
    static uint32_t grain(uint32_t n) { return (n + kGroupGrain - 1) / kGroupGrain * kGroupGrain; }
    static void freeEntries(Entry* e, uint32_t n) {
        if (e) arena::deallocate(e, grain(n) * sizeof(Entry));
    }
    size_t mask() const { return capacity - 1; }
    bool used(size_t i) { return (groups()[i / kGroupSlots].used >> (i % kGroupSlots)) & 1; }
    Entry* slot(size_t i) {
        Group& g = groups()[i / kGroupSlots];
        uint64_t below = (uint64_t{1} << (i % kGroupSlots)) - 1;
        return g.entries + popcount(g.used & below);
    }
    void put(size_t i, Entry e) {
        Group& g = groups()[i / kGroupSlots];
        uint32_t n = popcount(g.used);
        uint64_t bit = uint64_t{1} << (i % kGroupSlots);
        uint32_t rank = popcount(g.used & (bit - 1));
        if (n == grain(n)) {
            auto* more = static_cast<Entry*>(arena::allocate(grain(n + 1) * sizeof(Entry)));
            if (n) std::memcpy(more, g.entries, n * sizeof(Entry));
            freeEntries(g.entries, n);
            g.entries = more;
        }
        std::memmove(g.entries + rank + 1, g.entries + rank, (n - rank) * sizeof(Entry));
        g.entries[rank] = e;
        g.used |= bit;
    }
    Entry take(size_t i) {
        Group& g = groups()[i / kGroupSlots];
        uint32_t n = popcount(g.used);
        uint64_t bit = uint64_t{1} << (i % kGroupSlots);
        uint32_t rank = popcount(g.used & (bit - 1));
        Entry e = g.entries[rank];
        std::memmove(g.entries + rank, g.entries + rank + 1, (n - rank - 1) * sizeof(Entry));
        g.used &= ~bit;
        if (grain(n - 1) != grain(n)) {
            Entry* fewer = nullptr;
            if (n > 1) {
                fewer = static_cast<Entry*>(arena::allocate(grain(n - 1) * sizeof(Entry)));
                std::memcpy(fewer, g.entries, (n - 1) * sizeof(Entry));
            }
            freeEntries(g.entries, n);
            g.entries = fewer;
        }
        return e;
    }

    // h is the key's hash when the table is hashed (a small folder's
    // children are found without hashing).
    ZVDNode* find(std::string_view k, uint64_t h) {
        if (!hashed()) {
            Entry* s = linear();
            for (uint32_t i = 0; i < count; ++i)
                if (node(s[i])->key() == k) return node(s[i]);
            return nullptr;
        }
        for (size_t i = h & mask();; i = (i + 1) & mask()) {
            if (!used(i)) return nullptr;
            ZVDNode* n = node(*slot(i));
            if (n->key() == k) return n;
        }
    }
    // The child under k in a hashed table, or null with *free the slot a
    // new child under k takes while the table does not grow (where
    // placeHashed would put it).
    ZVDNode* findOrFree(std::string_view k, uint64_t h, size_t* free) {
        for (size_t i = h & mask();; i = (i + 1) & mask()) {
            if (!used(i)) {
                *free = i;
                return nullptr;
            }
            ZVDNode* n = node(*slot(i));
            if (n->key() == k) return n;
        }
    }
    void placeHashed(Entry e, uint64_t h) {
        size_t i = h & mask();
        while (used(i))
            i = (i + 1) & mask();
        put(i, e);
    }
    // Adds a child that is not present; h is its key's hash when the table
    // is hashed. May reallocate the table.
    // freeSlot: findOrFree's answer for a hashed table, or SIZE_MAX; h is
    // the key's hash when known (hashKnown), else computed if needed.
    // The linear capacity the table grows to from capacity when it is to
    // hold target children: the step-by-step growth's, taken at once.
    static uint32_t linearCapacity(uint32_t capacity, uint32_t target) {
        while (capacity < target && capacity < kLinearMax)
            capacity = grown(capacity);
        return capacity;
    }
    // A linear table that grows goes straight to linearCapacity(linearTarget).
    static Children* add(Children* c, ZVDNode* n, uint64_t h, bool hashKnown, size_t freeSlot = SIZE_MAX,
                         uint32_t linearTarget = 0) {
        if (!c) c = make(linearCapacity(2, linearTarget));
        bool full = c->hashed() ? (c->count + 1) * 4 > c->capacity * 3 : c->count == c->capacity;
        if (full) {
            uint32_t next = grown(c->capacity);
            if (next <= kLinearMax) next = linearCapacity(next, linearTarget);
            Children* bigger = c->rebuilt(next);
            free(c);
            c = bigger;
            freeSlot = SIZE_MAX;
        }
        if (c->hashed()) {
            if (freeSlot != SIZE_MAX)
                c->put(freeSlot, entry(n));
            else
                c->placeHashed(entry(n), hashKnown ? h : hash(n->key()));
        } else {
            c->linear()[c->count] = entry(n);
        }
        ++c->count;
        return c;
    }
    // A table of the capacity with the same children, placed in the order
    // they are visited here.
    Children* rebuilt(uint32_t newCapacity) {
        Children* bigger = make(newCapacity);
        bigger->count = count;
        if (!bigger->hashed()) {
            std::memcpy(bigger->linear(), linear(), count * sizeof(Entry));
            return bigger;
        }
        // Probed in a flat array of slots, then packed group by group.
        std::vector<Entry> flat(newCapacity);
        size_t m = newCapacity - 1;
        forEach([&](ZVDNode* x) {
            uint64_t h = hash(x->key());
            size_t i = h & m;
            while (flat[i])
                i = (i + 1) & m;
            flat[i] = entry(x);
        });
        bigger->pack(flat.data());
        return bigger;
    }
    // Fills an empty hashed table from a flat array of its slots (0: free).
    void pack(const Entry* flat) {
        Group* g = groups();
        uint32_t per = std::min(capacity, kGroupSlots);
        for (uint32_t gi = 0; gi < groupCount(); ++gi) {
            const Entry* run = flat + size_t{gi} * per;
            uint32_t n = 0;
            for (uint32_t k = 0; k < per; ++k)
                n += run[k] != 0;
            if (!n) continue;
            g[gi].entries = static_cast<Entry*>(arena::allocate(grain(n) * sizeof(Entry)));
            uint32_t r = 0;
            for (uint32_t k = 0; k < per; ++k)
                if (run[k]) {
                    g[gi].used |= uint64_t{1} << k;
                    g[gi].entries[r++] = run[k];
                }
        }
    }
    // The hashed table's used slots in slot order: f(slot, entry).
    template <class F> void forEachSlot(F&& f) {
        Group* g = groups();
        uint32_t per = std::min(capacity, kGroupSlots);
        for (uint32_t gi = 0; gi < groupCount(); ++gi) {
            uint32_t r = 0;
            for (uint64_t bits = g[gi].used; bits; bits &= bits - 1)
                f(size_t{gi} * per + static_cast<unsigned>(__builtin_ctzll(bits)), g[gi].entries[r++]);
        }
    }
    // Removes a child present in the table.
    void erase(ZVDNode* n) {
        if (!hashed()) {
            Entry* s = linear();
            auto end = s + count;
            auto it = std::find_if(s, end, [n](Entry e) { return node(e) == n; });
            std::move(it + 1, end, it);
            s[--count] = 0;
            return;
        }
        size_t i = hash(n->key()) & mask();
        while (node(*slot(i)) != n)
            i = (i + 1) & mask();
        take(i);
        --count;
        // Re-place the rest of the probe run so lookups still find them.
        for (size_t j = (i + 1) & mask(); used(j); j = (j + 1) & mask()) {
            Entry e = take(j);
            placeHashed(e, hash(node(e)->key()));
        }
    }
    // Visits the entries in slot order; the children a few entries ahead
    // are fetched meanwhile (they lie anywhere in memory, and most visits
    // read each one).
    template <class F> void forEachEntry(F&& f) {
        constexpr uint32_t kAhead = 6;
        if (!hashed()) {
            Entry* s = linear();
            for (uint32_t i = 0; i < count; ++i) {
                if (i + kAhead < count) __builtin_prefetch(node(s[i + kAhead]));
                f(s[i]);
            }
            return;
        }
        Group* g = groups();
        uint32_t groupsHere = groupCount();
        for (uint32_t i = 0; i < groupsHere; ++i) {
            uint32_t n = popcount(g[i].used);
            for (uint32_t k = 0; k < n; ++k) {
                if (k + kAhead < n) __builtin_prefetch(node(g[i].entries[k + kAhead]));
                f(g[i].entries[k]);
            }
        }
    }
    template <class F> void forEach(F&& f) {
        forEachEntry([&](Entry e) { f(node(e)); });
    }
};

namespace {

// Guards the string properties' pointers and the slot, so a reader on
// another thread never follows a pointer that a writer is replacing.
std::mutex& stripe(const void* p) {
    static std::array<std::mutex, 64> locks;
    return locks[(reinterpret_cast<uintptr_t>(p) >> 6) % locks.size()];
}

// What does not fit in a node: names set apart from the key, and indexes
// beyond the node's own field.
struct SideTable {
    std::mutex mutex;
    std::unordered_map<const void*, std::string> names;
    std::unordered_map<const void*, size_t> indexes;
    std::unordered_map<const void*, uint64_t> sizes;
};
SideTable& sideTable() {
    static SideTable t;
    return t;
}

PathAtom* atomOf(uintptr_t fileValue) {
    return reinterpret_cast<PathAtom*>(fileValue & ~uintptr_t(3));
}

// Where a children table keeps its capacity, a Both keeps this, which no
// table has.
constexpr uint32_t kBothMark = 0xFFFFFFFF;

} // namespace

// What a node's handle names when one handle cannot name it all: children
// and a file (a leaf that later received children, or the other way
// round), a children table too large to have a handle, or a file whose
// atom has none. Its first eight bytes stand where a table's count and
// capacity are, so the tag kChildrenTag covers tables and Boths alike and
// the handle can change from one to the other in one store.
struct ZVDNode::Both {
    uint32_t unused = 0;
    uint32_t mark = kBothMark;
    std::atomic<Children*> children{nullptr};
    std::atomic<uintptr_t> file{0};
};

void node_detail::NodeStorage::tooManyReferences() {
    std::fputs("diskpie: too many references to one node\n", stderr);
    std::abort();
}

// A long key is kept apart: its length, then the address of its bytes.
constexpr size_t kLongKeyBytes = sizeof(uint32_t) + sizeof(char*);

std::string_view node_detail::NodeStorage::longKey(const char* p) {
    uint32_t len;
    const char* data;
    std::memcpy(&len, p, sizeof len);
    std::memcpy(&data, p + sizeof len, sizeof data);
    return {data, len};
}

size_t ZVDNode::bytesFor(bool wide, size_t keyLength) {
#ifdef DISKPIE_ARENA_PASSTHROUGH
    static_assert(sizeof(ZVDNode) == 24 && offsetof(ZVDNode, tail_) == 20, "a leaf is 20 bytes plus its key");
#else
    static_assert(sizeof(ZVDNode) == 24 && offsetof(ZVDNode, tail_) == 16, "a leaf is 16 bytes plus its key");
#endif
    static_assert(offsetof(Children, capacity) == offsetof(Both, mark));
    size_t bytes = offsetof(ZVDNode, tail_) + (wide ? kExtraBytes : 0) +
                   (keyLength >= kLongKey ? kLongKeyBytes : keyLength);
    return std::max(bytes, sizeof(ZVDNode));
}

void ZVDNode::setTag(uint32_t tag) {
    uint32_t b = bits_.load(std::memory_order_relaxed);
    uint32_t mask = uint32_t{kTagMask} << kTagShift;
    while (!bits_.compare_exchange_weak(b, (b & ~mask) | tag << kTagShift, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
    }
}

ZVDNode::Both* ZVDNode::heldBoth() const {
    if (!(word_.load(std::memory_order_relaxed) & kBothBit)) return nullptr;
    return static_cast<Both*>(arena::fromHandle(slot_.load(std::memory_order_relaxed)));
}

void ZVDNode::holdBoth(Both* b) {
    slot_.store(arena::handleOf(b), std::memory_order_release);
    word_.store(word_.load(std::memory_order_relaxed) | kBothBit, std::memory_order_relaxed);
}

ZVDNode::Both* ZVDNode::both() const {
    void* p = arena::fromHandle(slot_.load(std::memory_order_acquire));
    uint32_t mark;
    std::memcpy(&mark, static_cast<char*>(p) + offsetof(Both, mark), sizeof mark);
    return mark == kBothMark ? static_cast<Both*>(p) : nullptr;
}

// A reader follows the handle only once the tag (read first, with acquire)
// says what it names. The writer stores the handle before a tag that
// changes what it names, and changes what a kChildrenTag handle names
// (table, larger table, Both) by the handle alone.
ZVDNode::Children* ZVDNode::children() const {
    if (tag() != kChildrenTag) return nullptr;
    arena::Handle h = slot_.load(std::memory_order_acquire);
    if (!h) return nullptr;
    if (Both* b = both()) return b->children.load(std::memory_order_acquire);
    return static_cast<Children*>(arena::fromHandle(h));
}

uintptr_t ZVDNode::fileValue() const {
    uint32_t t = tag();
    if (t == kWholePathTag || t == kInDirectoryTag)
        return reinterpret_cast<uintptr_t>(arena::fromHandle(slot_.load(std::memory_order_acquire))) | t;
    if (t == kChildrenTag)
        if (Both* b = heldBoth()) return b->file.load(std::memory_order_acquire);
    return 0;
}

void ZVDNode::setChildren(Children* c) {
    std::lock_guard lock(stripe(this));
    // Tables larger than a small object have no handle: a Both holds them.
    bool small = c->bytes() <= arena::kMaxSmall;
    if (Both* b = heldBoth()) {
        b->children.store(c, std::memory_order_release);
        return;
    }
    uint32_t t = tag();
    uintptr_t file = t == kChildrenTag ? 0 : fileValue();
    if (!file && small)
        slot_.store(arena::handleOf(c), std::memory_order_release);
    else
        holdBoth(new (arena::allocate(sizeof(Both))) Both{0, kBothMark, c, file});
    if (t != kChildrenTag) setTag(kChildrenTag);
}

uint64_t node_detail::NodeStorage::sizeElsewhere() const {
    std::lock_guard lock(sideTable().mutex);
    auto it = sideTable().sizes.find(this);
    // Not there: a writer has just moved the size back into the node.
    return it != sideTable().sizes.end() ? it->second : word_.load(std::memory_order_relaxed) & kSizeMask;
}

void node_detail::NodeStorage::writeSize(uint64_t s) {
    uint64_t w = word_.load(std::memory_order_relaxed);
    bool wasElsewhere = (w & kSizeMask) == kSizeElsewhere;
    if (s >= kSizeElsewhere) {
        {
            std::lock_guard lock(sideTable().mutex);
            sideTable().sizes[this] = s;
        }
        word_.store(w | kSizeElsewhere, std::memory_order_relaxed);
        return;
    }
    word_.store((w & ~kSizeMask) | s, std::memory_order_relaxed);
    if (wasElsewhere) {
        std::lock_guard lock(sideTable().mutex);
        sideTable().sizes.erase(this);
    }
}

size_t node_detail::NodeStorage::indexElsewhere() const {
    if (bits_.load(std::memory_order_relaxed) & kWideBit) {
        uint32_t i = std::atomic_ref(*const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(tail())))
                         .load(std::memory_order_relaxed);
        if (i != kWideElsewhere) return i;
    }
    std::lock_guard lock(sideTable().mutex);
    auto it = sideTable().indexes.find(this);
    // Not there: a writer has just moved the index back into the node.
    return it != sideTable().indexes.end() ? it->second
                                           : word_.load(std::memory_order_relaxed) >> kIndexShift;
}

bool ZVDNode::indexIsElsewhere() const {
    if ((word_.load(std::memory_order_relaxed) >> kIndexShift) != kIndexElsewhere) return false;
    if (!(bits_.load(std::memory_order_relaxed) & kWideBit)) return true;
    return *reinterpret_cast<const uint32_t*>(tail()) == kWideElsewhere;
}

void ZVDNode::writeIndex(size_t i) {
    bool wasElsewhere = indexIsElsewhere();
    uint64_t high = i < kIndexElsewhere ? i : kIndexElsewhere;
    bool elsewhere;
    if (bits_.load(std::memory_order_relaxed) & kWideBit) {
        high = kIndexElsewhere;
        uint32_t wide = i < kWideElsewhere ? static_cast<uint32_t>(i) : kWideElsewhere;
        elsewhere = wide == kWideElsewhere;
        if (elsewhere) {
            std::lock_guard lock(sideTable().mutex);
            sideTable().indexes[this] = i;
        }
        std::atomic_ref(*reinterpret_cast<uint32_t*>(const_cast<char*>(tail())))
            .store(wide, std::memory_order_relaxed);
    } else {
        elsewhere = high == kIndexElsewhere;
        if (elsewhere) {
            std::lock_guard lock(sideTable().mutex);
            sideTable().indexes[this] = i;
        }
    }
    uint64_t w = word_.load(std::memory_order_relaxed);
    word_.store((w & ~(kIndexElsewhere << kIndexShift)) | high << kIndexShift, std::memory_order_relaxed);
    if (wasElsewhere && !elsewhere) {
        std::lock_guard lock(sideTable().mutex);
        sideTable().indexes.erase(this);
    }
}

void ZVDNode::setIndex(size_t i) {
    std::lock_guard lock(stripe(this));
    writeIndex(i);
}

ZVDNode* ZVDNode::make(std::string_view key, size_t index, uintptr_t file, bool retainFile) {
    if (key.size() > kMaxKey) throw ZVDException("Component too long");
    bool wide = index >= kIndexElsewhere;
    bool longKey = key.size() >= kLongKey;
    // Nodes are always small objects, so they have handles.
    static_assert(offsetof(ZVDNode, tail_) + kExtraBytes + kLongKeyBytes + kLongKey - 1 <= arena::kMaxSmall);
    char* data = nullptr;
    if (longKey) {
        data = static_cast<char*>(::operator new(key.size()));
        std::memcpy(data, key.data(), key.size());
    }
    // The file's atom by its handle; one without a handle through a Both.
    uint32_t tag = file & kTagMask;
    arena::Handle slot = 0;
    uint64_t both = 0;
    if (file) {
        if (arena::hasHandle(atomOf(file))) [[likely]] {
            slot = arena::handleOf(atomOf(file));
        } else {
            slot = arena::handleOf(new (arena::allocate(sizeof(Both))) Both{0, kBothMark, nullptr, file});
            tag = kChildrenTag;
            both = kBothBit;
        }
    }
    void* mem = arena::allocate(bytesFor(wide, key.size()));
    uint32_t len = longKey ? kLongKey : static_cast<uint32_t>(key.size());
    auto* n =
        new (mem) ZVDNode(kSortBit | (wide ? kWideBit : 0) | tag << kTagShift | len << kLenShift | kRefOne);
    n->slot_.store(slot, std::memory_order_relaxed);
    char* p = reinterpret_cast<char*>(n) + offsetof(ZVDNode, tail_);
    if (wide) {
        std::memset(p, 0, kExtraBytes);
        p += kExtraBytes;
    }
    if (longKey) {
        auto full = static_cast<uint32_t>(key.size());
        std::memcpy(p, &full, sizeof full);
        std::memcpy(p + sizeof full, &data, sizeof data);
    } else if (!key.empty()) {
        std::memcpy(p, key.data(), key.size());
    }
    if (file && retainFile) atomOf(file)->retain();
    if (!wide) {
        n->word_.store(both | uint64_t{index} << kIndexShift, std::memory_order_relaxed);
    } else {
        n->word_.store(both, std::memory_order_relaxed);
        n->writeIndex(index);
    }
    return n;
}

Ref<ZVDNode> ZVDNode::init() {
    return Ref<ZVDNode>::adopt(make({}, 0, 0));
}

void ZVDNode::release() {
    if (unref()) destroy(this);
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
                if (child->unref()) work.push_back(child);
            });
            Children::free(c);
        }
        if (uintptr_t f = n->fileValue()) atomOf(f)->release();
        if (Both* b = n->heldBoth()) {
            b->~Both();
            arena::deallocate(b, sizeof(Both));
        }
        bool named = n->bits_.load(std::memory_order_relaxed) & kNamedBit;
        bool sizeElsewhere = (n->word_.load(std::memory_order_relaxed) & kSizeMask) == kSizeElsewhere;
        if (named || n->indexIsElsewhere() || sizeElsewhere) {
            std::lock_guard lock(sideTable().mutex);
            sideTable().names.erase(n);
            sideTable().indexes.erase(n);
            sideTable().sizes.erase(n);
        }
        std::string_view key = n->key();
        size_t bytes = bytesFor(n->bits_.load(std::memory_order_relaxed) & kWideBit, key.size());
        if (key.size() >= kLongKey) ::operator delete(const_cast<char*>(key.data()));
        n->~ZVDNode();
        arena::deallocate(n, bytes);
    }
}

ZVDNode* ZVDNode::child(std::string_view key) const {
    Children* c = children();
    return c ? c->find(key, c->hashed() ? Children::hash(key) : 0) : nullptr;
}

void ZVDNode::forEachChild(const std::function<void(const ZVDNode&)>& f) const {
    if (Children* c = children()) c->forEach([&](ZVDNode* child) { f(*child); });
}

size_t ZVDNode::childCount() const {
    Children* c = children();
    return c ? c->count : 0;
}

ZVDNode* ZVDNode::childOrCreate(std::string_view key, uintptr_t file, bool* made, const uint64_t* knownHash,
                                bool retainFile, uint32_t linearTarget) {
    Children* table = children();
    uint64_t h = 0;
    bool hashKnown = knownHash != nullptr;
    if (hashKnown) h = *knownHash;
    // One probe finds the child or the slot a new one takes.
    size_t freeSlot = SIZE_MAX;
    if (table) {
        ZVDNode* c;
        if (table->hashed()) {
            if (!hashKnown) h = Children::hash(key);
            hashKnown = true;
            c = table->findOrFree(key, h, &freeSlot);
        } else {
            c = table->find(key, 0);
        }
        if (c) {
            *made = false;
            return c;
        }
    }
    ZVDNode* c = make(key, table ? table->count : 0, file, retainFile);
    Children* grown = Children::add(table, c, h, hashKnown, freeSlot, linearTarget);
    if (grown != table) setChildren(grown);
    *made = true;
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
    endRun();
    useFolder(folder, hasFolder);
    // A new leaf is made with its file; an existing node has it replaced.
    bool made;
    ZVDNode* leaf = chain_.back()->childOrCreate(leafKey, file, &made);
    // Every node from the receiver down to the leaf's parent gains the size;
    // the leaf takes it as its own. The inserter is the tree's only writer: a
    // plain read and write of each size is enough (readers still see whole
    // values) and avoids a locked read-modify-write per level.
    addToChain(fileSize);
    leaf->setSize(fileSize);
    if (!made) {
        atomOf(file)->retain();
        leaf->storeFile(file);
    }
    return fileSize;
}

void ZVDNode::Inserter::useFolder(std::string_view folder, bool hasFolder) {
    // The chain of the last folder is reused while files keep going to it.
    // A folder path, even an empty one, has at least one component, so the
    // chain's length tells a folder "" from no folder.
    if (haveFolder_ && folder_ == folder && hasFolder == (chain_.size() > 1)) return;
    // The leading components this folder shares with the last one keep
    // their nodes (the walk goes from a folder to its neighbours): those
    // that end where both paths still agree, at a "/" or at the end.
    size_t keep = 0, pos = 0;
    bool more = hasFolder;
    if (haveFolder_ && hasFolder && chain_.size() > 1) {
        std::string_view old = folder_;
        size_t n = std::min(old.size(), folder.size());
        size_t common = 0;
        while (common + 8 <= n && std::memcmp(old.data() + common, folder.data() + common, 8) == 0)
            common += 8;
        while (common < n && old[common] == folder[common])
            ++common;
        // Every component of the old folder that ends before the paths
        // part ends at a "/" of both; one that ends where they part is kept
        // when the new folder ends there too or goes on with a "/".
        keep = static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), common) - ends_.begin());
        if (keep > 0 && ends_[keep - 1] == common) {
            if (common == folder.size())
                more = false;
            else if (folder[common] != '/')
                --keep;
        }
        if (more && keep > 0) pos = ends_[keep - 1] + 1;
    }
    haveFolder_ = false;
    if (chain_.empty()) {
        chain_.push_back(&root_);
        pending_.push_back(0);
    }
    cutChain(1 + keep);
    ends_.resize(keep);
    if (more) {
        for (;;) {
            size_t s = folder.find('/', pos);
            size_t e = s == std::string_view::npos ? folder.size() : s;
            bool made;
            chain_.push_back(chain_.back()->childOrCreate(folder.substr(pos, e - pos), 0, &made));
            pending_.push_back(0);
            ends_.push_back(static_cast<uint32_t>(e));
            if (s == std::string_view::npos) break;
            pos = s + 1;
        }
    }
    folder_.assign(folder);
    haveFolder_ = true;
}

ZVDNode::Inserter::~Inserter() {
    endRun();
    cutChain(std::min<size_t>(chain_.size(), 1));
}

void ZVDNode::Inserter::addToChain(uint64_t bytes) {
    chain_.back()->addSize(bytes);
    pending_.back() += bytes; // past 2^64 - 1 the node itself has saturated: see cutChain
}

void ZVDNode::Inserter::cutChain(size_t keep) {
    // Each node let go hands what it gained up to its parent; the receiver
    // (chain_[0]) has no parent here.
    // A node whose size saturated may have a pending sum that wrapped: it
    // hands up the largest size instead (its parent holds at least as much).
    for (size_t k = chain_.size(); k-- > std::max<size_t>(keep, 1);) {
        uint64_t up = chain_[k]->size() == UINT64_MAX ? UINT64_MAX : pending_[k];
        if (up) {
            chain_[k - 1]->addSize(up);
            pending_[k - 1] = saturatingSum(pending_[k - 1], up);
        }
    }
    chain_.resize(keep);
    pending_.resize(keep);
}

void ZVDNode::Inserter::beginRun(std::string_view folder, PathAtom* directory, size_t expectedFiles) {
    endRun();
    useFolder(folder, true);
    // The caller keeps the atom alive through the run: the leaves' references
    // are taken together at its end.
    runFile_ = reinterpret_cast<uintptr_t>(directory) | kInDirectoryTag;
    // The flat table pays when the run grows the table or is not small
    // beside it: it costs a hash of every child already there.
    Children* t = chain_.back()->children();
    size_t count = t ? t->count : 0;
    size_t after = count + expectedFiles;
    bool grows = !t || !t->hashed() || after * 4 > size_t{t->capacity} * 3;
    flatWanted_ = after > Children::kLinearMax && (grows || expectedFiles * 8 >= count);
    // A linear table that grows is grown once to what the run needs; with
    // the right count it ends at the capacity step-by-step growth reaches.
    runLinearTarget_ = static_cast<uint32_t>(std::min<size_t>(after, Children::kLinearMax));
}

namespace {
// The first free slot of a flat table (0: free) for a hash, by linear
// probing from the hash's slot, as the sparse tables place their entries.
size_t firstFreeSlot(const std::vector<arena::Handle>& entries, uint32_t h) {
    size_t mask = entries.size() - 1;
    size_t i = h & mask;
    while (entries[i])
        i = (i + 1) & mask;
    return i;
}
} // namespace

bool ZVDNode::Inserter::startFlat() {
    Children* t = chain_.back()->children();
    // From a hashed table, or a linear one that the next child turns into one.
    if (!t || !(t->hashed() || (t->count == t->capacity && t->capacity == Children::kLinearMax)))
        return false;
    uint32_t capacity = t->hashed() ? t->capacity : Children::grown(t->capacity);
    flatEntries_.assign(capacity, 0);
    flatHashes_.assign(capacity, 0);
    if (t->hashed()) {
        t->forEachSlot([&](size_t i, Children::Entry e) {
            flatEntries_[i] = e;
            flatHashes_[i] = static_cast<uint32_t>(Children::hash(Children::node(e)->key()));
        });
    } else {
        // As rebuilt places them: in creation order.
        for (uint32_t k = 0; k < t->count; ++k) {
            Children::Entry e = t->linear()[k];
            auto h = static_cast<uint32_t>(Children::hash(Children::node(e)->key()));
            size_t i = firstFreeSlot(flatEntries_, h);
            flatEntries_[i] = e;
            flatHashes_[i] = h;
        }
    }
    flatCount_ = t->count;
    flatAdded_ = 0;
    flatInUse_ = true;
    return true;
}

ZVDNode* ZVDNode::Inserter::flatChildOrCreate(std::string_view name, uint32_t h, bool* made) {
    auto mask = static_cast<uint32_t>(flatEntries_.size() - 1);
    uint32_t i = h & mask;
    for (; flatEntries_[i]; i = (i + 1) & mask) {
        ZVDNode* n = Children::node(flatEntries_[i]);
        if (flatHashes_[i] == h && n->key() == name) {
            *made = false;
            return n;
        }
    }
    auto capacity = static_cast<uint32_t>(flatEntries_.size());
    if ((flatCount_ + 1) * 4 > capacity * 3) {
        // Doubled as the table doubles: every entry placed again in slot order.
        uint32_t bigger = capacity * 2;
        spareEntries_.assign(bigger, 0);
        spareHashes_.assign(bigger, 0);
        for (uint32_t k = 0; k < capacity; ++k) {
            if (!flatEntries_[k]) continue;
            size_t j = firstFreeSlot(spareEntries_, flatHashes_[k]);
            spareEntries_[j] = flatEntries_[k];
            spareHashes_[j] = flatHashes_[k];
        }
        flatEntries_.swap(spareEntries_);
        flatHashes_.swap(spareHashes_);
        i = static_cast<uint32_t>(firstFreeSlot(flatEntries_, h));
    }
    ZVDNode* n = make(name, flatCount_, runFile_, false);
    flatEntries_[i] = Children::entry(n);
    flatHashes_[i] = h;
    ++flatCount_;
    ++flatAdded_;
    *made = true;
    return n;
}

void ZVDNode::Inserter::endFlat() {
    flatInUse_ = false;
    // Nothing added: the table is as it was (a full linear one stays so).
    if (!flatAdded_) return;
    ZVDNode* folder = chain_.back();
    Children* old = folder->children();
    Children* t = Children::make(static_cast<uint32_t>(flatEntries_.size()));
    t->count = flatCount_;
    t->pack(flatEntries_.data());
    folder->setChildren(t);
    Children::free(old);
}

void ZVDNode::Inserter::addToRun(std::string_view name, uint64_t hash, uint64_t fileSize) {
    bool made;
    ZVDNode* leaf;
    if (flatWanted_ && !flatInUse_) flatInUse_ = startFlat();
    if (flatInUse_)
        leaf = flatChildOrCreate(name, static_cast<uint32_t>(hash), &made);
    else
        leaf = chain_.back()->childOrCreate(name, runFile_, &made, &hash, false, runLinearTarget_);
    leaf->setSize(fileSize);
    runBytes_ = saturatingSum(runBytes_, fileSize);
    if (made) {
        ++runMade_;
    } else {
        atomOf(runFile_)->retain();
        leaf->storeFile(runFile_);
    }
}

void ZVDNode::Inserter::endRun() {
    if (!runFile_) return;
    if (flatInUse_) endFlat();
    flatWanted_ = false;
    runLinearTarget_ = 0;
    // What each file of the run would have added on its own; the sums
    // saturate the same way.
    addToChain(runBytes_);
    if (runMade_) atomOf(runFile_)->retain(runMade_);
    runFile_ = 0;
    runBytes_ = 0;
    runMade_ = 0;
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
    uintptr_t old = 0;
    {
        std::lock_guard lock(stripe(this));
        uint32_t t = tag();
        if (t != kChildrenTag) {
            old = fileValue();
            if (!tagged) {
                setTag(0);
                slot_.store(0, std::memory_order_release);
            } else if (arena::hasHandle(atomOf(tagged))) {
                slot_.store(arena::handleOf(atomOf(tagged)), std::memory_order_release);
                setTag(tagged & kTagMask);
            } else {
                holdBoth(new (arena::allocate(sizeof(Both))) Both{0, kBothMark, nullptr, tagged});
                setTag(kChildrenTag);
            }
        } else if (Both* b = heldBoth()) {
            old = b->file.exchange(tagged, std::memory_order_acq_rel);
        } else if (tagged) {
            auto* table = static_cast<Children*>(arena::fromHandle(slot_.load(std::memory_order_relaxed)));
            holdBoth(new (arena::allocate(sizeof(Both))) Both{0, kBothMark, table, tagged});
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
    // A sum that saturated holds less than its parts: it never goes below 0.
    for (const auto& n : affectedNodes)
        n->setSize(n->size() > s ? n->size() - s : 0);
}

std::vector<Ref<ZVDNode>> ZVDNode::getNodes() const {
    std::vector<Ref<ZVDNode>> out;
    Children* table = children();
    if (!table) return out;
    bool bySize = sort();
    if (table->count <= Children::kLinearMax) {
        out.reserve(table->count);
        table->forEach([&](ZVDNode* c) { out.emplace_back(c); });
        if (bySize)
            std::sort(out.begin(), out.end(), [](const Ref<ZVDNode>& a, const Ref<ZVDNode>& b) {
                return a->compareSize(*b) == NSComparisonResult::NSOrderedAscending;
            });
        else
            std::sort(out.begin(), out.end(), [](const Ref<ZVDNode>& a, const Ref<ZVDNode>& b) {
                return a->compareIndex(*b) == NSComparisonResult::NSOrderedAscending;
            });
        return out;
    }
    // Many children: sorted by a copy of each one's size or index beside it,
    // the same comparisons as above (so the same order) without reading a
    // child per comparison.
    std::vector<std::pair<uint64_t, ZVDNode*>> keyed;
    keyed.reserve(table->count);
    table->forEach([&](ZVDNode* c) { keyed.emplace_back(bySize ? c->size() : c->index(), c); });
    if (bySize)
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    else
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.reserve(keyed.size());
    for (const auto& [k, c] : keyed)
        out.emplace_back(c);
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
        std::lock_guard lock(sideTable().mutex);
        auto it = sideTable().names.find(this);
        if (it != sideTable().names.end()) return it->second;
    }
    return std::string(key());
}

void ZVDNode::setName(std::string_view name) {
    {
        std::lock_guard lock(sideTable().mutex);
        sideTable().names[this] = std::string(name);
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

ZVDNode::FilePartsView ZVDNode::filePartsOfFinishedTree() const {
    uintptr_t tagged = fileValue();
    if (!tagged) return {};
    return {atomOf(tagged), (tagged & kTagMask) == kInDirectoryTag};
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
