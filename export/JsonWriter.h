// The JSON document of a finished scan, written in parallel.
#pragma once

#include <cstdio>

#include "export/ScanHeader.h"
#include "model/ZVDNode.h"

class ScanComparison;

// One JSON document, written while the tree is traversed: each node has
// "name", "size", "index", "filename" (when it has one) and "children" (in
// getNodes order, when it has any). With a header, the root's members start
// with it ("diskpie":{...}). With a comparison each node also has "delta"
// (its change in bytes, or "new") and, when children went, "gone" (their
// names and sizes then).
void writeJson(std::FILE* out, const ZVDNode& root, const ScanHeader* header = nullptr,
               const ScanComparison* comparison = nullptr);
