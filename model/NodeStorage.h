// The storage of a ZVDNode: its header's words and how they are packed, with
// the inline reads and writes the tree's hot paths need (key, size, index,
// the reference count). Only model/ZVDNode.h includes it, as ZVDNode's
// private base; nothing outside the model names what is declared here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/SmallObjectArena.h"

namespace node_detail {

class NodeStorage {
protected:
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

    explicit NodeStorage(uint32_t bits) : bits_(bits) {}
    ~NodeStorage() = default;

    // The key is stored inline after the 16-byte header, preceded by the
    // wide index when the node has one; a key of kLongKey bytes or more is
    // kept apart, its length and address in its place. (Where handles are
    // whole addresses, the header is 20 bytes.)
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
    // Adds to the size (the single writer); a sum past 2^64 - 1 stays there.
    // The fast path cannot overflow; only the rare wide one saturates.
    void addSize(uint64_t d) {
        uint64_t w = word_.load(std::memory_order_relaxed);
        if (d < kSizeElsewhere && (w & kSizeMask) + d < kSizeElsewhere) [[likely]]
            word_.store(w + d, std::memory_order_relaxed);
        else
            writeSize(saturatingSum(size(), d));
    }
    static uint64_t saturatingSum(uint64_t a, uint64_t b) {
        uint64_t sum;
        return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
    }
    size_t index() const {
        uint64_t i = word_.load(std::memory_order_relaxed) >> kIndexShift;
        return i != kIndexElsewhere ? i : indexElsewhere();
    }
    bool sort() const { return (bits_.load(std::memory_order_relaxed) & kSortBit) != 0; }

    void retain() {
        if (bits_.fetch_add(kRefOne, std::memory_order_relaxed) >= kRefLast) [[unlikely]]
            tooManyReferences();
    }
    // Drops one reference; true when it was the last.
    bool unref() { return (bits_.fetch_sub(kRefOne, std::memory_order_acq_rel) >> kRefShift) == 1; }

    uint32_t tag() const { return (bits_.load(std::memory_order_acquire) >> kTagShift) & kTagMask; }
    const char* tail() const { return reinterpret_cast<const char*>(this) + offsetof(NodeStorage, tail_); }

    // The slow paths, in ZVDNode.cpp.
    [[noreturn]] static void tooManyReferences();
    static std::string_view longKey(const char* p);
    uint64_t sizeElsewhere() const;
    void writeSize(uint64_t s);
    size_t indexElsewhere() const;

    std::atomic<uint64_t> word_{0};
    std::atomic<arena::Handle> slot_{0};
    std::atomic<uint32_t> bits_;
    char tail_[4]; // the first bytes of what follows the header
};

} // namespace node_detail
