// Removal of a file or a folder by device path below a root descriptor,
// through descriptors and never through a symbolic link. The root helper runs
// it as root; the deleters run it with the process's own rights.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace process {

// A user's identity, for what that user could see of a folder.
struct UserCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // Whether the user may list and enter a folder with this status (by its
    // mode bits; root may do anything).
    bool canListAndEnter(const struct stat& st) const;
};

struct RemovalRules {
    // The item must be this file or folder (the device and inode seen when
    // it was chosen); anything else at the path is left alone.
    std::optional<std::pair<dev_t, ino_t>> expected;
    // Only what this user could see: every folder on the path and every
    // folder entered must be one the user may list and enter; nothing below
    // another folder is removed.
    const UserCredentials* visibleTo = nullptr;
};

// Removes the item at a device path below rootFd: a file (or a link itself,
// never what it points to), or with folder true also a folder with
// everything in it. The path is resolved with no symbolic link allowed in any
// component, so a component that is a link now (swapped in after the scan)
// fails the removal with nothing removed. A folder is removed through
// descriptors, depth first with an explicit stack; nothing on another file
// system or behind another mount (a bind mount of a folder or of a single
// file too) is removed or entered, and a link met inside is removed as a
// link. The rest of a folder is still removed after one entry fails. False
// with an error text (the first failure) when anything could not be removed.
bool removeBelowRoot(int rootFd, std::string_view devicePath, bool folder, const RemovalRules& rules,
                     std::string* error);

} // namespace process
