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

std::string changeText(std::optional<uint64_t> before, uint64_t now) {
    if (!before) return "new";
    if (now == *before) return "0 B";
    if (now > *before) return "+" + sizeText(now - *before);
    return "\u2212" + sizeText(*before - now);
}
