// Micro-benchmarks of the node tree: insertion of category paths shaped like
// the walk's ("Others/private/var/.../folder/file", many files per folder, and
// one folder with 100,000 children), file by file and as runs, teardown, and getNodes by size and by
// index. (Memory per file is measured on the whole scan by bench/scan.sh:
// the tree's arena keeps its blocks, so a heap count here would mislead.)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "bench/BenchSupport.h"
#include "model/NodeInserter.h"
#include "model/PathAtom.h"
#include "model/ZVDNode.h"
#include "platform/foundation/DeviceRoot.h"
#include "scan/NodeFiles.h"

namespace {

// Files as the walk files them under Others: the device path of the file's
// folder, and the file's own name.
struct Files {
    std::vector<std::string> folders;    // device paths
    std::vector<PathAtom*> folderAtoms;  // the same as atoms
    std::vector<uint32_t> folderOf;      // per file
    std::vector<std::string> names;      // per file
    std::vector<std::string> categories; // per file: "Others" + device path
    std::vector<std::string> paths;      // per file: device path
    std::vector<uint64_t> sizes;         // per file

    Files(size_t files, size_t perFolder) {
        size_t nFolders = (files + perFolder - 1) / perFolder;
        for (size_t f = 0; f < nFolders; ++f) {
            // Four fixed levels, then two levels spreading the folders.
            std::string dir = "/private/var/mobile/Library/" + name(f / 100, "a") + "/" + name(f, "b");
            folders.push_back(dir);
            folderAtoms.push_back(PathAtom::make(nullptr, dir));
        }
        for (size_t i = 0; i < files; ++i) {
            uint32_t f = static_cast<uint32_t>(i / perFolder);
            folderOf.push_back(f);
            names.push_back(name(i, "f"));
            paths.push_back(folders[f] + "/" + names.back());
            categories.push_back("Others" + paths.back());
            sizes.push_back(mix(i) % 1000000);
        }
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
    ~Files() {
        for (PathAtom* a : folderAtoms)
            a->release();
    }
};

// Insertions with the public call stat each file under the device root, an
// empty folder (EmptyDeviceRoot): every stat fails fast and the size is 0.
constexpr size_t kFiles = 100000;

template <class Insert> void insertAll(benchmark::State& state, const Files& files, Insert&& insert) {
    for (auto _ : state) {
        state.PauseTiming();
        Ref<ZVDNode> root = ZVDNode::init();
        state.ResumeTiming();
        insert(*root);
        state.PauseTiming();
        benchmark::DoNotOptimize(root->size());
        root = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.names.size()));
}

// addNode(root, categoryPath, forFile): the public call, one stat and one full-path
// filename per file. Argument: files per folder.
void BM_addNode(benchmark::State& state) {
    static EmptyDeviceRoot deviceRoot;
    Files files(kFiles, static_cast<size_t>(state.range(0)));
    insertAll(state, files, [&](ZVDNode& root) {
        for (size_t i = 0; i < files.names.size(); ++i)
            addNode(root, files.categories[i], files.paths[i]);
    });
}
BENCHMARK(BM_addNode)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(kFiles)->Unit(benchmark::kMillisecond);

// The walk's insertion: sizes read with the listing, the folder's path shared
// by its files, consecutive files of one folder reusing its nodes.
void BM_addNodeInDirectory(benchmark::State& state) {
    Files files(kFiles, static_cast<size_t>(state.range(0)));
    insertAll(state, files, [&](ZVDNode& root) {
        ZVDNode::Inserter inserter(root);
        for (size_t i = 0; i < files.names.size(); ++i)
            inserter.addNodeInDirectory(files.categories[i], files.folderAtoms[files.folderOf[i]],
                                        files.sizes[i]);
    });
}
BENCHMARK(BM_addNodeInDirectory)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(kFiles)
    ->Unit(benchmark::kMillisecond);

// The walk's runs: each folder's files as one run (the folder found once,
// the names' hashes known, as a listing records them).
void BM_addRun(benchmark::State& state) {
    Files files(kFiles, static_cast<size_t>(state.range(0)));
    std::vector<uint32_t> hashes;
    for (const std::string& n : files.names)
        hashes.push_back(static_cast<uint32_t>(ZVDNode::Inserter::keyHash(n)));
    size_t perFolder = static_cast<size_t>(state.range(0));
    insertAll(state, files, [&](ZVDNode& root) {
        ZVDNode::Inserter inserter(root);
        for (size_t i = 0; i < files.names.size(); ++i) {
            uint32_t f = files.folderOf[i];
            if (i == 0 || files.folderOf[i - 1] != f) {
                std::string_view folder = files.categories[i];
                folder.remove_suffix(files.names[i].size() + 1);
                inserter.beginRun(folder, files.folderAtoms[f], perFolder);
            }
            inserter.addToRun(files.names[i], hashes[i], files.sizes[i]);
        }
    });
}
BENCHMARK(BM_addRun)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(kFiles)->Unit(benchmark::kMillisecond);

// Tearing down a tree of 100,000 files (10 per folder).
void BM_teardown(benchmark::State& state) {
    Files files(kFiles, 10);
    for (auto _ : state) {
        state.PauseTiming();
        Ref<ZVDNode> root = ZVDNode::init();
        {
            ZVDNode::Inserter inserter(*root);
            for (size_t i = 0; i < files.names.size(); ++i)
                inserter.addNodeInDirectory(files.categories[i], files.folderAtoms[files.folderOf[i]],
                                            files.sizes[i]);
        }
        state.ResumeTiming();
        root = nullptr;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFiles));
}
BENCHMARK(BM_teardown)->Unit(benchmark::kMillisecond);

// getNodes of a node with N children of varied sizes; second argument: sort.
void BM_getNodes(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    bool sort = state.range(1) != 0;
    Ref<ZVDNode> root = ZVDNode::init();
    PathAtom* dir = PathAtom::make(nullptr, "/private/var/mobile/Media/DCIM/100APPLE");
    {
        ZVDNode::Inserter inserter(*root);
        for (size_t i = 0; i < n; ++i)
            inserter.addNodeInDirectory(name(i, "IMG"), dir, mix(i) % 10000000);
    }
    dir->release();
    root->setSort(sort);
    for (auto _ : state) {
        auto nodes = root->getNodes();
        benchmark::DoNotOptimize(nodes.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_getNodes)->ArgsProduct({{10, 1000, 100000}, {1, 0}})->ArgNames({"children", "sort"});

} // namespace

BENCHMARK_MAIN();
