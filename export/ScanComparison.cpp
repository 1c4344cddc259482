#include "export/ScanComparison.h"

#include <algorithm>
#include <utility>

#include "model/SizeText.h"

ScanComparison::ScanComparison(const ZVDNode& now, const ZVDNode& before) {
    std::vector<std::pair<const ZVDNode*, const ZVDNode*>> todo{{&now, &before}};
    before_.emplace(&now, before.size());
    while (!todo.empty()) {
        auto [n, b] = todo.back();
        todo.pop_back();
        n->forEachChild([&](const ZVDNode& c) {
            if (const ZVDNode* was = b->child(c.key())) {
                before_.emplace(&c, was->size());
                if (c.childCount() > 0 || was->childCount() > 0) todo.emplace_back(&c, was);
            }
        });
        std::vector<Gone> gone;
        b->forEachChild([&](const ZVDNode& c) {
            if (!n->child(c.key())) gone.push_back({c.name(), c.size()});
        });
        if (gone.empty()) continue;
        std::sort(gone.begin(), gone.end(), [](const Gone& x, const Gone& y) {
            return x.size != y.size ? x.size > y.size : x.name < y.name;
        });
        gone_.emplace(n, std::move(gone));
    }
}

std::optional<uint64_t> ScanComparison::sizeBefore(const ZVDNode& n) const {
    auto it = before_.find(&n);
    if (it == before_.end()) return std::nullopt;
    return it->second;
}

const std::vector<ScanComparison::Gone>* ScanComparison::goneChildren(const ZVDNode& n) const {
    auto it = gone_.find(&n);
    return it == gone_.end() ? nullptr : &it->second;
}

uint64_t ScanComparison::growthOf(const ZVDNode& n) const {
    std::optional<uint64_t> before = sizeBefore(n);
    if (!before) return n.size();
    return n.size() > *before ? n.size() - *before : 0;
}

std::vector<ScanComparison::Growth> ScanComparison::grownMost(const ZVDNode& now, size_t limit) const {
    // The best so far in a heap whose top is the smallest of them; a path is
    // made only for a node that goes in.
    struct Candidate {
        uint64_t growth;
        const ZVDNode* node;
        std::string path;
    };
    auto smaller = [](const Candidate& a, const Candidate& b) { return a.growth > b.growth; };
    std::vector<Candidate> best;
    if (limit == 0) return {};
    struct Level {
        const ZVDNode* node;
        std::vector<Ref<ZVDNode>> children;
        size_t next = 0;
    };
    std::vector<Level> stack{{&now, now.getNodes()}};
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        const ZVDNode& n = *top.children[top.next++];
        uint64_t g = growthOf(n);
        bool oneChildHoldsIt = false;
        if (g > 0)
            n.forEachChild([&](const ZVDNode& c) { oneChildHoldsIt = oneChildHoldsIt || growthOf(c) == g; });
        if (g > 0 && !oneChildHoldsIt && (best.size() < limit || g > best.front().growth)) {
            std::string path;
            for (size_t i = 1; i < stack.size(); ++i)
                path += stack[i].node->name() + "/";
            path += n.name();
            if (best.size() == limit) {
                std::pop_heap(best.begin(), best.end(), smaller);
                best.pop_back();
            }
            best.push_back({g, &n, std::move(path)});
            std::push_heap(best.begin(), best.end(), smaller);
        }
        if (n.childCount() > 0) stack.push_back(Level{&n, n.getNodes()}); // top is not used after this
    }
    std::sort_heap(best.begin(), best.end(), smaller);
    std::vector<Growth> out;
    for (Candidate& c : best)
        out.push_back({std::move(c.path), c.node->size(), sizeBefore(*c.node)});
    return out;
}

std::string changeText(std::optional<uint64_t> before, uint64_t now) {
    if (!before) return "new";
    if (now == *before) return "0 B";
    if (now > *before) return "+" + sizeText(now - *before);
    return "\u2212" + sizeText(*before - now);
}
