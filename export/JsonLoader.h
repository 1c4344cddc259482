// A saved scan read back: the JSON document of writeJson made a tree again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "export/ScanHeader.h"
#include "model/ZVDNode.h"

struct LoadedScan {
    Ref<ZVDNode> root;                // named, sized and indexed as saved, children by size
    std::optional<ScanHeader> header; // none in a document from before the header
};

// What a document may take; beyond any of them it is refused.
struct LoadLimits {
    size_t maxBytes = size_t{4} << 30; // the document
    size_t maxDepth = 65536;           // levels of nodes
    size_t maxStringBytes = 1 << 20;   // one name or filename
};

// The scan in a document. A document that is not JSON, ends early, nests
// too deep, has a member of the wrong type, lacks a node's name, size or
// index, or comes from a newer format gives nothing, and *error says why
// (and where, as a byte offset). Members it does not know are skipped.
std::optional<LoadedScan> loadJson(std::string text, std::string* error, const LoadLimits& limits = {});

// The same for a file, "-" being standard input.
std::optional<LoadedScan> loadScanFile(const std::string& path, std::string* error,
                                       const LoadLimits& limits = {});
