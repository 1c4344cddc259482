// Root rights in a separate process. When diskpie starts set-user-ID root it
// forks this small helper first, before any file of the device tree is read,
// and then drops every user and group ID of its own to the real user's for
// good. The helper keeps root, reads no file of the tree, and does only what
// a request over its socket asks, after checking it again: remove one file,
// remove one attachment's folder, remove one package with dpkg. It ends when
// the main process goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/process/Removal.h"

namespace process {

enum class RootRequest : uint32_t {
    RemoveFile = 1,             // a file or a link, not a folder
    RemoveAttachmentFolder = 2, // a folder inside the attachments folder, with what the user could see in it
    RemovePackage = 3,          // dpkg -r -- <package>
    RemoveRootlessPackage = 4,  // the same in the rootless database, /var/jb/var/lib/dpkg
};

struct RootReply {
    bool done = false;
    std::string error; // when not done
};

// The start-up: for a set-user-ID root start, forks the helper; for any
// set-user-ID or set-group-ID start, sets the real, effective and saved user
// and group IDs to the real ones and checks that they took. False, with the
// reason, when the process must stop.
bool startRootHelperAndDropRights(std::string* error);
// Whether the process started set-user-ID or set-group-ID.
bool startedSetUserId();
// Whether a helper runs for this process.
bool rootHelperRunning();

// Asks the helper; without a running helper, not done. The device and inode
// are those the caller saw at the path (for the removals).
RootReply askRootHelper(RootRequest request, std::string_view text, dev_t device = 0, ino_t inode = 0);

// Carries out a removal request below rootFd as the helper does, with this
// process's rights: the checks of the request, then the removal with rules.
RootReply performRemoval(int rootFd, RootRequest request, std::string_view devicePath, dev_t device,
                         ino_t inode, const UserCredentials* visibleTo);

// The attachments folder of the message store; every attachment lies in a
// folder of its own inside it.
extern const std::string_view kAttachmentsFolder;
// True for a path strictly inside the attachments folder.
bool isInsideAttachmentsFolder(std::string_view devicePath);
// A name dpkg accepts as a package name (with an optional architecture).
bool isValidPackageName(std::string_view name);

} // namespace process
