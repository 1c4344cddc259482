// A search by name over a tree of about a million nodes: a fragment that
// matches few names, one that matches most, and a glob.
#include <benchmark/benchmark.h>

#include "bench/MillionTree.h"
#include "browse/NodeFinder.h"

namespace {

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
