// The mounts of this process, as /proc/self/mountinfo lists them, and the
// walk's question about them: does a mount the walk meets show a folder the
// walk already reaches through another mount (a bind mount of a part of the
// tree, or of the tree itself, inside it)? Such a mount is not entered, so
// what it shows is counted once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MountTable {
public:
    struct Mount {
        uint64_t id = 0;
        std::string device; // "major:minor"
        std::string root;   // the folder of its file system it shows
        std::string point;  // where it is mounted
    };
    MountTable() = default;
    // Parsed from the text of a mountinfo file; malformed lines are left out.
    static MountTable parse(std::string_view text);
    // This process's table; empty when it cannot be read.
    static MountTable read();
    const std::vector<Mount>& mounts() const { return mounts_; }

    // Where else inside the walk's start (a canonical host path) the root of
    // mount mountId shows: the host path of that folder through another
    // mount of the same file system that shows as much or more (or, showing
    // the same, was mounted earlier), outside mountId's own mount point, and
    // that confirm accepts (given the path and that mount's id: it checks
    // that the path really is that folder through that mount); else the
    // same folder below the start at a tail of the mount's root, which
    // confirm accepts with mount id 0 (any mount but this one). Nothing when
    // there is none.
    std::optional<std::string>
    shownElsewhere(uint64_t mountId, std::string_view walkStart,
                   const std::function<bool(const std::string& path, uint64_t mountId)>& confirm) const;

private:
    std::vector<Mount> mounts_;
};
