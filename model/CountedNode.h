// A node and a small count in one word, for listings of many nodes that
// each carry a number (a writer's subtree sizes): 8 bytes a node rather
// than 16. The node's address takes the low 48 bits, which hold every
// user-space address of the machines the tree runs on.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

class ZVDNode;

class CountedNode {
public:
    static constexpr size_t kMaxCount = 0xFFFF;

    CountedNode(const ZVDNode* node, size_t count)
        : word_(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node)) | uint64_t{count} << kCountShift) {
        assert(count <= kMaxCount && (reinterpret_cast<uintptr_t>(node) >> kCountShift) == 0);
    }
    const ZVDNode* node() const {
        return reinterpret_cast<const ZVDNode*>(static_cast<uintptr_t>(word_ & kAddressMask));
    }
    size_t count() const { return static_cast<size_t>(word_ >> kCountShift); }

private:
    static constexpr unsigned kCountShift = 48;
    static constexpr uint64_t kAddressMask = (uint64_t{1} << kCountShift) - 1;
    uint64_t word_;
};
static_assert(sizeof(CountedNode) == sizeof(uint64_t));
