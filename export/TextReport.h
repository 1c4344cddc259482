// The text report of a finished scan.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/ZVDNode.h"

class ScanComparison;

// "Disk", "%@ used out of %@", then the children largest first with their
// size texts and shares of their parent, indented, to the given depth.
// With a comparison, a line of the whole change, a column of each row's
// change ("+1.2 GB", "new") and, after a folder's rows, those gone from it.
void writeReport(std::FILE* out, const ZVDNode& root, uint64_t diskSize, int depth,
                 const ScanComparison* comparison = nullptr);
