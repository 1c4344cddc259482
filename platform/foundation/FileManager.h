// File access by device path, mapped under the device root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// The names in a directory (without "." and ".."), in listing order; empty
// when the directory is missing or unreadable. With error: 0 when the whole
// directory was listed, else the errno of the open or read that failed (the
// names read before it are kept).
std::vector<std::string> contentsOfDirectory(std::string_view devicePath, int* error = nullptr);

// The whole content of a regular file; nothing when it is missing, not a
// regular file, unreadable or larger than maxBytes.
std::optional<std::string> contentsOfFile(std::string_view devicePath, size_t maxBytes = 256u << 20);

// Removes the item at a device path under the device root with the
// process's own rights, as process::removeBelowRoot does: never through a
// link, never across a mount; a folder with everything in it. False with an
// error text (the first failure) when anything could not be removed.
bool removeItemAtPath(std::string_view devicePath, std::string* error = nullptr);
// The same for an item that must not be a folder (a file, or a link itself):
// a folder found at the path fails the removal with nothing removed.
bool removeFileAtPath(std::string_view devicePath, std::string* error = nullptr);
// Removes an empty folder, resolved as above; a folder that holds anything, a
// link, or a folder on another file system or mount is left (false).
bool removeEmptyFolderAtPath(std::string_view devicePath, std::string* error = nullptr);

} // namespace foundation
