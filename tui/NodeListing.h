// One screen's content: the shown node's children as rows (largest first),
// each with its colour, and the slices of the node's chart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/ZVDNode.h"
#include "tui/TerminalColors.h"

struct ListingRow {
    Ref<ZVDNode> node;
    Rgb color;
    bool grey = false; // a row beyond the chart's eight slices
};

struct ListingSlice {
    uint64_t value = 0;
    Rgb color;
    bool remainder = false;
};

struct NodeListing {
    std::vector<ListingRow> rows;
    std::vector<ListingSlice> slices;
};

// The listing of the node. While the scan runs (scanning true) the caller
// holds the tree's lock; slices then keep the children's creation order and
// colours, as the rows do.
NodeListing listNode(const ZVDNode& node, bool scanning);
