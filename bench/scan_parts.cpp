// Micro-benchmarks of the two per-file costs of a scan that lie outside the
// node tree: the classifier chain for typical device paths, and the JSON dump
// of a finished tree. Both run under an empty device root, so no file of this
// machine is read. Then the walk of a whole tree, $DISKPIE_BENCH_TREE (for
// example one made by bench_make_tree), skipped without it.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchSupport.h"
#include "classify/ScanIndexes.h"
#include "export/JsonWriter.h"
#include "model/NodeInserter.h"
#include "model/PathAtom.h"
#include "model/ZVDNode.h"
#include "platform/foundation/DeviceRoot.h"
#include "scan/ClassifierChain.h"
#include "scan/ScanSession.h"

namespace {

EmptyDeviceRoot& deviceRoot() {
    static EmptyDeviceRoot r;
    return r;
}

// Device paths of the kinds a scan meets; the benchmark argument picks one.
struct PathKind {
    const char* label;
    const char* folder;
};
const PathKind kKinds[] = {
    {"others", "/private/var/root/Library/Caches/com.example/fsCachedData"},
    {"system", "/System/Library/Frameworks/UIKit.framework/Artwork"},
    {"usr_lib", "/usr/lib/system/introspection"},
    {"photos", "/private/var/mobile/Media/DCIM/100APPLE"},
    {"logs", "/private/var/log/asl/Logs"},
    {"app_data",
     "/private/var/mobile/Containers/Data/Application/3F2A9C1E-7B4D-4E8A-9C2B-1D5E6F7A8B9C/Library/Caches"},
    {"app_bundle",
     "/private/var/mobile/Containers/Bundle/Application/8C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F/Game.app"},
    {"legacy_app", "/private/var/mobile/Applications/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/Documents/Inbox"},
};

// The whole chain for one file, as the walk calls it (indexes not loaded, so
// positions 0, 3, 4 and 5 answer nothing; the app-name cache exists).
void BM_classifyFile(benchmark::State& state) {
    deviceRoot();
    const PathKind& kind = kKinds[state.range(0)];
    std::vector<std::string> paths;
    for (uint64_t i = 0; i < 1024; ++i)
        paths.push_back(std::string(kind.folder) + "/" + name(i, "f"));
    ScanIndexes indexes;
    const ClassifierChain& chain = classifierChain();
    size_t i = 0;
    for (auto _ : state) {
        CategoryPath c = classifyFile(chain, indexes, paths[i++ & 1023]);
        benchmark::DoNotOptimize(c);
    }
    state.SetLabel(kind.label);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_classifyFile)->DenseRange(0, static_cast<int>(std::size(kKinds)) - 1);

// writeJson of a finished tree of N files (10 per folder, sorted by size as
// at the end of a scan), to a stream that discards it.
void BM_writeJson(benchmark::State& state) {
    size_t files = static_cast<size_t>(state.range(0));
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    {
        ZVDNode::Inserter inserter(*root);
        PathAtom* dir = nullptr;
        std::string folder;
        for (size_t i = 0; i < files; ++i) {
            if (i % 10 == 0) {
                if (dir) dir->release();
                folder = "/private/var/mobile/Library/" + name(i / 1000, "a") + "/" + name(i / 10, "b");
                dir = PathAtom::make(nullptr, folder);
            }
            inserter.addNodeInDirectory("Others" + folder + "/" + name(i, "f"), dir, mix(i) % 1000000);
        }
        if (dir) dir->release();
    }
    // A stream that counts what is written and keeps nothing.
    uint64_t bytes = 0;
    cookie_io_functions_t sink{};
    sink.write = [](void* cookie, const char*, size_t n) -> ssize_t {
        *static_cast<uint64_t*>(cookie) += n;
        return static_cast<ssize_t>(n);
    };
    std::FILE* out = fopencookie(&bytes, "w", sink);
    if (!out) std::abort();
    for (auto _ : state) {
        writeJson(out, *root);
        std::fflush(out);
    }
    std::fclose(out);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_writeJson)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A whole scan's walk of the tree, as `diskpie --json` runs it before its
// output: from the session's start until its tree is complete. Warm cache
// (one walk first); walk_ms is the median of the iterations.
void BM_walkTree(benchmark::State& state) {
    const char* tree = std::getenv("DISKPIE_BENCH_TREE");
    if (!tree || !foundation::setDeviceRoot(tree)) {
        state.SkipWithError("set DISKPIE_BENCH_TREE to a tree to scan");
        return;
    }
    auto walk = [] {
        auto begin = std::chrono::steady_clock::now();
        ScanSession session;
        session.run();
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        benchmark::DoNotOptimize(session.progress().files);
        return ms;
    };
    walk();
    std::vector<double> times;
    for (auto _ : state)
        times.push_back(walk());
    state.counters["walk_ms"] = median(times);
    foundation::setDeviceRoot(deviceRoot().dir);
}
BENCHMARK(BM_walkTree)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
