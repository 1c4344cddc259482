// The end of a scan on a tree shaped like the walk's: the JSON document
// written to /dev/null, the text report, and the tree's teardown. Folders
// nest about ten to a parent under "Others/private/var/mobile", ten files to
// a folder, each file filed with its folder's atom as the walk files it.
// Argument: files (1/10 as many folders).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "export/JsonWriter.h"
#include "export/TextReport.h"
#include "model/NodeInserter.h"
#include "model/PathAtom.h"
#include "model/ZVDNode.h"

namespace {

Ref<ZVDNode> makeTree(size_t files) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    size_t nFolders = (files + 9) / 10;
    std::vector<PathAtom*> atoms;
    std::vector<std::string> categories;
    atoms.reserve(nFolders);
    categories.reserve(nFolders);
    PathAtom* top = PathAtom::make(nullptr, "/private/var/mobile");
    for (size_t f = 0; f < nFolders; ++f) {
        // Folder f sits in folder f / 10 - 1 (the first ten in the top one).
        PathAtom* parent = f < 10 ? top : atoms[f / 10 - 1];
        std::string leaf = name(f, "d");
        atoms.push_back(PathAtom::make(parent, leaf));
        categories.push_back((f < 10 ? std::string("Others/private/var/mobile") : categories[f / 10 - 1]) +
                             "/" + leaf);
    }
    {
        ZVDNode::Inserter inserter(*root);
        for (size_t i = 0; i < files; ++i) {
            size_t f = i / 10;
            inserter.addNodeInDirectory(categories[f] + "/" + name(i, "f"), atoms[f], mix(i) % 10000000);
        }
    }
    for (PathAtom* a : atoms)
        a->release();
    top->release();
    return root;
}

struct Null {
    std::FILE* f = std::fopen("/dev/null", "w");
    ~Null() { std::fclose(f); }
};

void BM_writeJson(benchmark::State& state) {
    Ref<ZVDNode> root = makeTree(static_cast<size_t>(state.range(0)));
    Null out;
    for (auto _ : state)
        writeJson(out.f, *root);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_writeJson)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The report to depth 8: the folders of the first four levels under
// "Others/private/var/mobile" and their files, about 22,000 rows for a
// million files.
void BM_writeReport(benchmark::State& state) {
    Ref<ZVDNode> root = makeTree(static_cast<size_t>(state.range(0)));
    Null out;
    for (auto _ : state)
        writeReport(out.f, *root, 1ull << 40, 8);
}
BENCHMARK(BM_writeReport)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
