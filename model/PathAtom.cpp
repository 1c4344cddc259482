#include "model/PathAtom.h"

#include "model/SmallObjectArena.h"

#include <cstring>
#include <new>
#include <vector>

PathAtom* PathAtom::make(PathAtom* parent, std::string_view name) {
    void* mem = arena::allocate(sizeof(PathAtom) + name.size());
    auto* a = new (mem) PathAtom();
    a->len_ = static_cast<uint32_t>(name.size());
    if (!name.empty()) std::memcpy(reinterpret_cast<char*>(a + 1), name.data(), name.size());
    a->parent_ = parent;
    if (parent) parent->retain();
    return a;
}

void PathAtom::release() {
    PathAtom* a = this;
    // Iterative, so a chain tens of thousands of components long does not
    // recurse on the call stack.
    while (a && a->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        PathAtom* parent = a->parent_;
        size_t bytes = sizeof(PathAtom) + a->len_;
        a->~PathAtom();
        arena::deallocate(a, bytes);
        a = parent;
    }
}

void PathAtom::appendPath(std::string& out) const {
    std::vector<const PathAtom*> chain;
    size_t total = 0;
    for (const PathAtom* a = this; a; a = a->parent_) {
        chain.push_back(a);
        total += a->len_ + 1;
    }
    out.reserve(out.size() + total);
    for (size_t i = chain.size(); i-- > 0;) {
        const PathAtom* a = chain[i];
        if (i + 1 < chain.size() && (out.empty() || out.back() != '/')) out += '/';
        out += a->name();
    }
}
