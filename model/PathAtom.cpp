#include "model/PathAtom.h"

#include "model/SmallObjectArena.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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
    // Two passes up the chain, none of them keeping it: the length, then the
    // names written from the end back. A separator goes between two names
    // unless what precedes it ends in one, as joining them from the start
    // would put it; only the top name can meet out's own text.
    size_t total = 0;
    for (const PathAtom* a = this; a; a = a->parent())
        total += a->name().size() + 1;
    size_t start = out.size();
    out.resize(start + total);
    char* end = out.data() + out.size();
    char* p = end;
    for (const PathAtom* a = this; a; a = a->parent()) {
        std::string_view n = a->name();
        p -= n.size();
        std::memcpy(p, n.data(), n.size());
        const PathAtom* up = a->parent();
        if (!up) break;
        // What precedes this name ends in a separator when the parent's
        // name does; after an empty name, when it is not the top one (a
        // separator went before it) or out's own text ends in one.
        std::string_view before = up->name();
        bool slashBefore = !before.empty() ? before.back() == '/'
                           : up->parent()  ? true
                                           : start > 0 && out[start - 1] == '/';
        if (!slashBefore) *--p = '/';
    }
    size_t used = static_cast<size_t>(end - p);
    std::memmove(out.data() + start, p, used);
    out.resize(start + used);
}

PathCursor::~PathCursor() {
    if (held_) held_->release();
}

const std::string& PathCursor::pathOf(PathAtom* atom) {
    if (atom == held_) return path_;
    // The atom's ancestors below the deepest one the chain holds.
    up_.clear();
    size_t keep = 0;
    for (const PathAtom* a = atom; a; a = a->parent()) {
        if (size_t place = placeOf(a); place != std::string::npos) {
            keep = place + 1;
            break;
        }
        up_.push_back(a);
    }
    chain_.resize(keep);
    ends_.resize(keep);
    path_.resize(keep ? ends_.back() : 0);
    for (size_t i = up_.size(); i-- > 0;) {
        const PathAtom* a = up_[i];
        // The separator as appendPath puts it: between components, unless
        // the path so far ends in one.
        if (!chain_.empty() && (path_.empty() || path_.back() != '/')) path_ += '/';
        path_ += a->name();
        chain_.push_back(a);
        ends_.push_back(path_.size());
        addPlace(chain_.size() - 1);
    }
    // The new atom keeps the kept part of the chain alive before the old
    // one is let go.
    atom->retain();
    if (held_) held_->release();
    held_ = atom;
    return path_;
}

size_t PathCursor::slotOf(const PathAtom* a) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(a) * UINT64_C(0x9E3779B97F4A7C15)) >> shift_);
}

size_t PathCursor::placeOf(const PathAtom* a) const {
    if (places_.empty()) return std::string::npos;
    size_t mask = places_.size() - 1;
    for (size_t i = slotOf(a); places_[i]; i = (i + 1) & mask) {
        size_t place = places_[i] - 1;
        if (place < chain_.size() && chain_[place] == a) return place;
    }
    return std::string::npos;
}

void PathCursor::addPlace(size_t place) {
    if ((taken_ + 1) * 2 > places_.size()) {
        // Built again from the chain alone, a third full at most, so the
        // stale slots take a while to fill it again.
        size_t size = 16;
        unsigned bits = 4;
        while (size < 3 * chain_.size()) {
            size *= 2;
            ++bits;
        }
        places_.assign(size, 0);
        shift_ = 64 - bits;
        taken_ = 0;
        size_t mask = size - 1;
        for (size_t p = 0; p < chain_.size(); ++p) {
            size_t i = slotOf(chain_[p]);
            while (places_[i])
                i = (i + 1) & mask;
            places_[i] = static_cast<uint32_t>(p + 1);
            ++taken_;
        }
        return;
    }
    // A slot of this place or a deeper one is stale: the chain was cut above
    // it, and this place is being filled now.
    size_t mask = places_.size() - 1;
    size_t i = slotOf(chain_[place]);
    while (places_[i] && places_[i] - 1 < place)
        i = (i + 1) & mask;
    if (!places_[i]) ++taken_;
    places_[i] = static_cast<uint32_t>(place + 1);
}
