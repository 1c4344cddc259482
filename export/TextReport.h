// The text report of a finished scan.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/ZVDNode.h"

// "Disk", "%@ used out of %@", then the children largest first with their
// size texts and shares of their parent, indented, to the given depth.
void writeReport(std::FILE* out, const ZVDNode& root, uint64_t diskSize, int depth);
