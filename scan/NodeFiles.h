// Files a file into the tree by its path alone. The tree never reads the file
// system itself: here the size comes from the file's status under the device
// root, where the walk hands over sizes it has already read.
#pragma once

#include <cstdint>
#include <string_view>

class ZVDNode;

// Files forFile under the category path below root and returns the bytes
// added to root's size: the file's size by stat, following symbolic links
// (0 when that fails).
uint64_t addNode(ZVDNode& root, std::string_view categoryPath, std::string_view forFile);
