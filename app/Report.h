// The text and JSON forms of a finished scan.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "model/ZVDNode.h"

// Text for one line of output, as the text report writes names: valid UTF-8,
// with control characters and the backslash written as escapes.
std::string lineText(std::string_view text);

// One JSON document, written while the tree is traversed: each node has
// "name", "size", "index", "filename" (when it has one) and "children" (in
// getNodes order, when it has any).
void writeJson(std::FILE* out, const ZVDNode& root);

// "Disk", "%@ used out of %@", then the children largest first with their
// size texts and shares of their parent, indented, to the given depth.
void writeReport(std::FILE* out, const ZVDNode& root, uint64_t diskSize, int depth);
