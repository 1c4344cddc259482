// The JSON document of a finished scan, written in parallel.
#pragma once

#include <cstdio>

#include "export/ScanHeader.h"
#include "model/ZVDNode.h"

// One JSON document, written while the tree is traversed: each node has
// "name", "size", "index", "filename" (when it has one) and "children" (in
// getNodes order, when it has any). With a header, the root's members start
// with it ("diskpie":{...}).
void writeJson(std::FILE* out, const ZVDNode& root, const ScanHeader* header = nullptr);
