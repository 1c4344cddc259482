#include "model/PathAtom.h"

#include "model/SmallObjectArena.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

std::string_view PathAtom::longName(const char* p) {
    uint32_t len;
    std::memcpy(&len, p, sizeof len);
    return {p + sizeof len, len};
}

size_t PathAtom::bytes() const {
    bool longName = (parentAndLength_ >> kLengthShift) == kLongName;
    return std::max(sizeof(PathAtom), kHeaderBytes + (longName ? sizeof(uint32_t) : 0) + name().size());
}

PathAtom* PathAtom::make(PathAtom* parent, std::string_view name) {
    static_assert(sizeof(PathAtom) == 16 && offsetof(PathAtom, tail_) == kHeaderBytes);
    bool longName = name.size() >= kLongName;
    void* mem = arena::allocate(
        std::max(sizeof(PathAtom), kHeaderBytes + (longName ? sizeof(uint32_t) : 0) + name.size()));
    auto* a = new (mem) PathAtom();
    char* p = reinterpret_cast<char*>(a) + kHeaderBytes;
    uint64_t len = name.size();
    if (longName) {
        auto full = static_cast<uint32_t>(name.size());
        std::memcpy(p, &full, sizeof full);
        p += sizeof full;
        len = kLongName;
    }
    if (!name.empty()) std::memcpy(p, name.data(), name.size());
    auto address = reinterpret_cast<uintptr_t>(parent);
    if (address & ~kParentMask) {
        std::fputs("diskpie: an address beyond 48 bits cannot be stored in a path\n", stderr);
        std::abort();
    }
    a->parentAndLength_ = address | len << kLengthShift;
    if (parent) parent->retain();
    return a;
}

void PathAtom::release() {
    PathAtom* a = this;
    // Iterative, so a chain tens of thousands of components long does not
    // recurse on the call stack.
    while (a && a->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        PathAtom* parent = a->parent();
        size_t bytes = a->bytes();
        a->~PathAtom();
        arena::deallocate(a, bytes);
        a = parent;
    }
}

void PathAtom::appendPath(std::string& out) const {
    std::vector<const PathAtom*> chain;
    size_t total = 0;
    for (const PathAtom* a = this; a; a = a->parent()) {
        chain.push_back(a);
        total += a->name().size() + 1;
    }
    out.reserve(out.size() + total);
    for (size_t i = chain.size(); i-- > 0;) {
        const PathAtom* a = chain[i];
        if (i + 1 < chain.size() && (out.empty() || out.back() != '/')) out += '/';
        out += a->name();
    }
}
