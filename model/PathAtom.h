// A real path stored as a shared chain of components: a directory's atom is
// shared by every file filed from it, so a million leaves that each keep
// their real path cost one pointer each plus one atom per directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PathAtom {
public:
    // A new atom whose path is parent's path joined with name by one "/";
    // with no parent, name is the whole path (for example "/" or "/a/b").
    static PathAtom* make(PathAtom* parent, std::string_view name);

    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void retain(uint32_t n) { refs_.fetch_add(n, std::memory_order_relaxed); }
    void release();

    std::string_view name() const {
        auto len = static_cast<uint32_t>(parentAndLength_ >> kLengthShift);
        const char* p = reinterpret_cast<const char*>(this) + kHeaderBytes;
        if (len == kLongName) [[unlikely]]
            return longName(p);
        return {p, len};
    }
    PathAtom* parent() const { return reinterpret_cast<PathAtom*>(parentAndLength_ & kParentMask); }
    // The whole path; appends to out.
    void appendPath(std::string& out) const;
    std::string path() const {
        std::string s;
        appendPath(s);
        return s;
    }

private:
    // The parent's address in the low 48 bits, the name's length above it
    // (kLongName: a 32-bit length precedes the name); the name follows the
    // 12-byte header.
    static constexpr unsigned kLengthShift = 48;
    static constexpr uint64_t kParentMask = (uint64_t{1} << kLengthShift) - 1;
    static constexpr uint32_t kLongName = 0xFFFF;
    static constexpr size_t kHeaderBytes = 12;
    static std::string_view longName(const char* p);
    size_t bytes() const;

    PathAtom() = default;
    uint64_t parentAndLength_ = 0;
    std::atomic<uint32_t> refs_{1};
    char tail_[4]; // the first bytes of what follows the header
};

// Builds the paths of atoms one after another, reusing the components the
// last one shares with the next: a walk that goes from a folder to its
// neighbours pays for the components that differ, not for the whole path
// each time (a chain thousands of folders deep would cost its depth squared).
// It holds a reference to the last atom, so none of those it remembers is
// freed while it does.
class PathCursor {
public:
    PathCursor() = default;
    ~PathCursor();
    PathCursor(const PathCursor&) = delete;
    PathCursor& operator=(const PathCursor&) = delete;
    // The atom's path, as appendPath builds it; valid until the next call.
    const std::string& pathOf(PathAtom* atom);

private:
    // chain_'s place of atom a, or npos.
    size_t placeOf(const PathAtom* a) const;
    void addPlace(size_t place);
    size_t slotOf(const PathAtom* a) const;
    PathAtom* held_ = nullptr;
    std::vector<const PathAtom*> chain_; // from the top atom down to held_
    std::vector<size_t> ends_;           // where chain_[i]'s name ends in path_
    // chain_'s places by atom, a flat table (open addressing) of place + 1,
    // 0 for a free slot: a few bytes a level where a deep chain is held by
    // every thread's cursor. A slot whose place no longer holds its atom
    // (the chain was cut below it) is stale: look-ups pass over it, an
    // insertion takes it, and the table is built again from chain_ once
    // half of it is taken.
    std::vector<uint32_t> places_;
    size_t taken_ = 0;
    unsigned shift_ = 64;
    std::vector<const PathAtom*> up_; // scratch: ancestors not on chain_
    std::string path_;
};
