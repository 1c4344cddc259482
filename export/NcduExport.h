// The category tree in ncdu's JSON export format, for ncdu -f and gdu -f.
#pragma once

#include <cstdio>

#include "export/ScanHeader.h"
#include "model/ZVDNode.h"

// [1,2,{metadata},[root...]] (format 1.2): a node with children is an array
// of its own entry and its children's, largest first; a leaf is an entry.
// An entry's asize and dsize are both the node's own size (what its
// children leave of it): the scan's file sizes, or with --disk-usage the
// disk's blocks. The metadata name diskpie, its version and the scan's time.
void writeNcdu(std::FILE* out, const ZVDNode& root, const ScanHeader* header);
