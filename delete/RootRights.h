// How a removal is performed. When the process started set-user-ID root and
// the device root is "/", the root helper does it with root rights (a copied
// or mounted device tree, its package database and its scripts are the
// user's to shape, so there nothing runs as root); otherwise this process
// does it with its own rights. Either way the item removed is the one seen at
// the path by this process just before (the same device and inode), reached
// with no link in any component, and on the mount of its folder.
#pragma once

#include <string>

// A file (or a link itself). False with the error text (logged by the caller).
bool removeFileWithDeviceRights(const std::string& devicePath, std::string* error);
// An attachment's folder, strictly inside the attachments folder: as root,
// only what the user could see of it (nothing below a folder the user cannot
// list and enter).
bool removeAttachmentFolderWithDeviceRights(const std::string& devicePath, std::string* error);
// Whether package removals go to the root helper.
bool packageRemovalByRootHelper();
