// The tooltips of a browser screen's children (rows, slices, ring segments):
// the name in bold, the size, the share of the node shown and the number of
// files below, as rich text.
#pragma once

#include <QString>
#include <vector>

#include "browse/BrowserModel.h"

// A row's tooltip, and a slice's (the remainder's for slice 8); none while
// the scan runs, when the tree is still being written.
QString toolTipForRow(const browse::BrowserModel& model, long row);
QString toolTipForSlice(const browse::BrowserModel& model, size_t slice);
// One child's tooltip.
QString toolTipForNode(const browse::BrowserModel& model, const Ref<ZVDNode>& node);
// The tooltip of several children at once (a remainder), "<n> more items",
// with their summed size and files.
QString toolTipForRemainder(const browse::BrowserModel& model, const std::vector<Ref<ZVDNode>>& nodes);
