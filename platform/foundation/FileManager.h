// File access by device path, mapped under the device root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// The names in a directory (without "." and ".."), in listing order; empty
// when the directory is missing or unreadable.
std::vector<std::string> contentsOfDirectory(std::string_view devicePath);

// The whole content of a regular file; nothing when it is missing, not a
// regular file, unreadable or larger than maxBytes.
std::optional<std::string> contentsOfFile(std::string_view devicePath, size_t maxBytes = 256u << 20);

} // namespace foundation
