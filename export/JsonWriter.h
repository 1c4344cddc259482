// The JSON document of a finished scan, written in parallel.
#pragma once

#include <cstdio>

#include "model/ZVDNode.h"

// One JSON document, written while the tree is traversed: each node has
// "name", "size", "index", "filename" (when it has one) and "children" (in
// getNodes order, when it has any).
void writeJson(std::FILE* out, const ZVDNode& root);
