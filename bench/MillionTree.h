// A tree of about a million nodes built in memory, the same on every run:
// 1,000,000 files in 100,000 folders below 10 categories, ten files a
// folder, the folders 16 to a parent (so 2 to 5 levels deep).
#pragma once

#include <string>

#include "bench/BenchSupport.h"
#include "model/NodeInserter.h"
#include "model/PathAtom.h"
#include "model/ZVDNode.h"

inline const Ref<ZVDNode>& millionTree() {
    static Ref<ZVDNode> root = [] {
        Ref<ZVDNode> r = ZVDNode::init();
        r->setName("Disk");
        ZVDNode::Inserter in(*r);
        for (uint64_t i = 0; i < 1000000; ++i) {
            uint64_t folder = i / 10;
            std::string path = "Category" + std::to_string(folder % 10);
            for (uint64_t f = folder / 10, prefix = 0;; f /= 16) {
                prefix = prefix * 16 + f % 16;
                path += "/" + name(prefix, "d");
                if (f < 16) break;
            }
            path += "/" + name(i, "f");
            PathAtom* atom = PathAtom::make(nullptr, "/" + path);
            in.addNode(path, atom, mix(i) % 100000);
            atom->release();
        }
        return r;
    }();
    return root;
}
