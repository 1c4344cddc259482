// Files a file of the given size under a category path of a tree built in
// memory; the file's real path defaults to the category path under "/".
#pragma once

#include <cstdint>
#include <string>

#include "model/PathAtom.h"
#include "model/ZVDNode.h"

inline void addFile(ZVDNode& root, const std::string& categoryPath, uint64_t size,
                    const std::string& file = "") {
    PathAtom* atom = PathAtom::make(nullptr, file.empty() ? "/" + categoryPath : file);
    root.addNode(categoryPath, atom, size);
    atom->release();
}
