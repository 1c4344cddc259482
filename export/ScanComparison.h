// Two scans of one device compared: each node's size in the earlier scan,
// matched by category path, and the nodes gone since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/ZVDNode.h"

class ScanComparison {
public:
    // Matches the nodes of now with those of before: the roots, then each
    // child by its name under matched parents.
    ScanComparison(const ZVDNode& now, const ZVDNode& before);

    // The node's size in the earlier scan; nothing when it is new.
    std::optional<uint64_t> sizeBefore(const ZVDNode& n) const;

    // The children the node's counterpart had and it has not, with their
    // sizes then, largest first; null when none went.
    struct Gone {
        std::string name;
        uint64_t size;
    };
    const std::vector<Gone>* goneChildren(const ZVDNode& n) const;

    // The nodes below the root of now that grew (a new one by its size),
    // largest growth first, at most limit: each the deepest that holds its
    // growth, a node whose growth lies all in one child giving way to it.
    struct Growth {
        std::string path; // the category path, names joined by "/"
        uint64_t size;
        std::optional<uint64_t> before;
        uint64_t growth() const { return before ? size - *before : size; }
    };
    std::vector<Growth> grownMost(const ZVDNode& now, size_t limit) const;

private:
    uint64_t growthOf(const ZVDNode& n) const;
    std::unordered_map<const ZVDNode*, uint64_t> before_;
    std::unordered_map<const ZVDNode*, std::vector<Gone>> gone_;
};

// "+1.2 GB", "\u221230 MB" (a minus sign), "0 B" when the same, "new" when
// there was none.
std::string changeText(std::optional<uint64_t> before, uint64_t now);
