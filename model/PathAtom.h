// A real path stored as a shared chain of components: a directory's atom is
// shared by every file filed from it, so a million leaves that each keep
// their real path cost one pointer each plus one atom per directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class PathAtom {
public:
    // A new atom whose path is parent's path joined with name by one "/";
    // with no parent, name is the whole path (for example "/" or "/a/b").
    static PathAtom* make(PathAtom* parent, std::string_view name);

    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release();

    std::string_view name() const { return {reinterpret_cast<const char*>(this + 1), len_}; }
    PathAtom* parent() const { return parent_; }
    // The whole path; appends to out.
    void appendPath(std::string& out) const;
    std::string path() const {
        std::string s;
        appendPath(s);
        return s;
    }

private:
    PathAtom() = default;
    std::atomic<uint32_t> refs_{1};
    uint32_t len_ = 0;
    PathAtom* parent_ = nullptr;
};
