// A search by name over a tree of about a million nodes: a fragment that
// matches few names, one that matches most, and a glob.
#include <benchmark/benchmark.h>
#include <string>

#include "bench/BenchSupport.h"
#include "browse/NodeFinder.h"
#include "model/PathAtom.h"
#include "model/ZVDNode.h"

namespace {

// 1,000,000 files in 100,000 folders below 10 categories, ten files a folder,
// the folders 16 to a parent (so 2 to 5 levels deep).
const Ref<ZVDNode>& millionTree() {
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

void BM_Find(benchmark::State& state, const char* pattern) {
    const Ref<ZVDNode>& root = millionTree();
    uint64_t total = 0;
    for (auto _ : state) {
        browse::FindResult r = browse::findNodes(root, pattern);
        total = r.total;
        benchmark::DoNotOptimize(r);
    }
    state.counters["matches"] = double(total);
}
BENCHMARK_CAPTURE(BM_Find, rare_fragment, "f4242")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, common_fragment, "a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, glob, "f1*[xyz]?")->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
