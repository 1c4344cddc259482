#include "tui/NodeListing.h"

#include <algorithm>
#include <cmath>

namespace {

Rgb paletteColor(int64_t index) {
    static const Rgb palette[9] = {{1, 85, 255},   {96, 208, 48},  {231, 40, 40},
                                   {253, 188, 19}, {217, 71, 158}, {38, 224, 187},
                                   {162, 216, 52}, {242, 114, 30}, {210, 46, 208}};
    if (index < 0 || index > 8) return {240, 240, 240};
    return palette[index];
}

// The palette colour k mod 8 with its saturation divided by 2^(k div 8).
Rgb paler(size_t k) {
    Rgb base = paletteColor(int64_t(k % 8));
    double r = base.r / 255.0, g = base.g / 255.0, b = base.b / 255.0;
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double l = (mx + mn) / 2, d = mx - mn;
    if (d <= 0 || l <= 0) return base;
    double s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    double h6 = r == mx   ? (g == mn ? 5 + (mx - b) / d : 1 - (mx - g) / d)
                : g == mx ? (b == mn ? 1 + (mx - r) / d : 3 - (mx - b) / d)
                          : (r == mn ? 3 + (mx - g) / d : 5 - (mx - r) / d);
    double h = h6 / 6;
    s /= double(uint64_t(1) << std::min<size_t>(k / 8, 63));
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    auto channel = [&](double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        double v = 6 * t < 1   ? p + (q - p) * 6 * t
                   : 2 * t < 1 ? q
                   : 3 * t < 2 ? p + (q - p) * (2.0 / 3 - t) * 6
                               : p;
        return uint8_t(std::lround(v * 255));
    };
    return {channel(h + 1.0 / 3), channel(h), channel(h - 1.0 / 3)};
}

Rgb scanColor(size_t creationIndex) {
    return creationIndex >= 9 ? paler(creationIndex) : paletteColor(int64_t(creationIndex));
}

} // namespace

NodeListing listNode(const ZVDNode& node, bool scanning) {
    NodeListing out;
    std::vector<Ref<ZVDNode>> children = node.getNodes();
    if (scanning) {
        for (const Ref<ZVDNode>& child : children)
            out.slices.push_back({child->size(), scanColor(child->index()), false});
        std::stable_sort(children.begin(), children.end(), [](const Ref<ZVDNode>& a, const Ref<ZVDNode>& b) {
            return a->compareSize(*b) == NSComparisonResult::NSOrderedAscending;
        });
        for (Ref<ZVDNode>& child : children) {
            Rgb color = scanColor(child->index());
            out.rows.push_back({std::move(child), color, false});
        }
        return out;
    }
    uint64_t remainder = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        bool grey = i >= 8;
        Rgb color = paletteColor(grey ? -1 : int64_t(i));
        if (grey)
            remainder += children[i]->size();
        else
            out.slices.push_back({children[i]->size(), color, false});
        out.rows.push_back({std::move(children[i]), color, grey});
    }
    if (remainder > 0) out.slices.push_back({remainder, paletteColor(-1), true});
    return out;
}
