// The rings of a node: its children in the first ring around it, their
// children in the second, and so on, each segment spanning its share of its
// parent's angle. Each ring's segments are ordered and coloured as that
// level's pie: the eight largest children in palette order, then one grey
// remainder for the rest and for any child narrower than the minimal angle.
// Built once from the sizes already summed (a node's children are read, not
// the tree below them), drawn as often as needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "browse/Palette.h"
#include "model/ZVDNode.h"

struct RingSegment {
    int ring = 1;              // 1: the shown node's children
    double start = 0;          // in turns from the top, clockwise
    double end = 0;            //
    int64_t paletteIndex = -1; // among its siblings, 0 to 7; -1: a remainder
    // From a child of the shown node to the segment's node; for a remainder,
    // to the parent of the children it stands for (empty: the shown node).
    NodePath nodes;
    std::vector<Ref<ZVDNode>> drawnSiblings; // a remainder's: the children drawn beside it
    uint64_t size = 0;
    bool isRemainder() const { return paletteIndex < 0; }
};

// The default number of rings and the narrowest segment drawn on its own (in turns).
constexpr int kRings = 3;
constexpr double kMinSegmentTurn = 1.0 / 360;

std::vector<RingSegment> layoutRings(const ZVDNode& shown, int rings = kRings,
                                     double minTurn = kMinSegmentTurn);

// The children a remainder stands for (of shown, or of the segment's last node).
std::vector<Ref<ZVDNode>> remainderNodes(const ZVDNode& shown, const RingSegment& segment);

// A segment's colour: the palette entry in the first ring, lighter in each
// ring outward; the grey for a remainder.
browse::Rgb ringSegmentRgb(const RingSegment& segment);
