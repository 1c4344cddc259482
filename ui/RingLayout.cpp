#include "ui/RingLayout.h"

#include <algorithm>

namespace {

constexpr size_t kShown = 8; // children drawn on their own, as on the pie

// Larger first; equal sizes in creation order (as getNodes lists them).
bool before(const ZVDNode* a, const ZVDNode* b) {
    if (a->size() != b->size()) return a->size() > b->size();
    return a->index() < b->index();
}

void layoutLevel(const ZVDNode& node, const NodePath& above, int ring, int rings, double start, double span,
                 double minTurn, std::vector<RingSegment>& out) {
    if (ring > rings || node.size() == 0 || node.childCount() == 0) return;
    // The largest children, chosen without sorting them all.
    std::vector<const ZVDNode*> largest;
    largest.reserve(kShown + 1);
    node.forEachChild([&largest](const ZVDNode& c) {
        if (largest.size() == kShown && !before(&c, largest.front())) return;
        largest.push_back(&c);
        std::push_heap(largest.begin(), largest.end(), before);
        if (largest.size() > kShown) {
            std::pop_heap(largest.begin(), largest.end(), before);
            largest.pop_back();
        }
    });
    std::sort(largest.begin(), largest.end(), before);
    const double total = double(node.size());
    double at = start;
    uint64_t drawn = 0; // bytes of the children drawn
    size_t shown = 0;
    for (const ZVDNode* child : largest) {
        double turn = span * double(child->size()) / total;
        if (turn < minTurn) break;
        RingSegment s;
        s.ring = ring;
        s.start = at;
        s.end = at + turn;
        s.paletteIndex = int64_t(shown);
        s.nodes = above;
        s.nodes.push_back(Ref<ZVDNode>(const_cast<ZVDNode*>(child)));
        s.size = child->size();
        NodePath below = s.nodes; // out grows below: no reference into it
        out.push_back(std::move(s));
        layoutLevel(*child, below, ring + 1, rings, at, turn, minTurn, out);
        at += turn;
        drawn += child->size();
        ++shown;
    }
    // The rest of the children, each too narrow or beyond the eighth, as one
    // grey segment. (A node's own bytes beside its children's, as a file
    // that also holds others has, leave a gap.)
    uint64_t childBytes = 0;
    node.forEachChild([&childBytes](const ZVDNode& c) { childBytes += c.size(); });
    if (childBytes <= drawn) return;
    RingSegment rest;
    rest.ring = ring;
    rest.start = at;
    rest.end = at + span * double(childBytes - drawn) / total;
    rest.size = childBytes - drawn;
    rest.nodes = above;
    for (size_t i = 0; i < shown; ++i)
        rest.drawnSiblings.emplace_back(const_cast<ZVDNode*>(largest[i]));
    out.push_back(std::move(rest));
}

} // namespace

std::vector<RingSegment> layoutRings(const ZVDNode& shown, int rings, double minTurn) {
    std::vector<RingSegment> out;
    layoutLevel(shown, NodePath{}, 1, rings, 0.0, 1.0, minTurn, out);
    return out;
}

std::vector<Ref<ZVDNode>> remainderNodes(const ZVDNode& shown, const RingSegment& segment) {
    std::vector<Ref<ZVDNode>> out;
    if (!segment.isRemainder()) return out;
    const ZVDNode& parent = segment.nodes.empty() ? shown : *segment.nodes.back();
    parent.forEachChild([&out, &segment](const ZVDNode& c) {
        for (const Ref<ZVDNode>& d : segment.drawnSiblings)
            if (d.get() == &c) return;
        out.emplace_back(const_cast<ZVDNode*>(&c));
    });
    return out;
}

browse::Rgb ringSegmentRgb(const RingSegment& segment) {
    browse::Rgb base = browse::paletteColor(segment.paletteIndex);
    if (segment.paletteIndex < 0 || segment.ring <= 1) return base;
    browse::Hsl hsl = browse::hslFromRgb(base);
    // Each ring outward a quarter of the way closer to white.
    for (int r = 1; r < segment.ring; ++r)
        hsl.lightness += (1 - hsl.lightness) * 0.25;
    return browse::rgbFromHsl(hsl);
}
