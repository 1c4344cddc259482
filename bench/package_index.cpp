// The package index on this machine's real dpkg database: one "dpkg -L" child
// per package against one batched child, in one run. Both must build the same
// index; the benchmark stops with an error if they differ.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>

#include "classify/ScanIndexes.h"

namespace {

std::map<std::string, std::string> build(PackageListing listing) {
    ScanIndexes indexes;
    buildPackageIndex(indexes, listing);
    std::map<std::string, std::string> contents;
    indexes.packageIndex.forEach(
        [&](std::string_view path, const std::string& package) { contents.emplace(path, package); });
    return contents;
}

void BM_PackageIndex(benchmark::State& state) {
    auto listing = static_cast<PackageListing>(state.range(0));
    size_t entries = 0;
    for (auto _ : state) {
        ScanIndexes indexes;
        buildPackageIndex(indexes, listing);
        entries = indexes.packageIndex.size();
    }
    state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_PackageIndex)
    ->ArgName("listing")
    ->Arg(static_cast<int>(PackageListing::OneAtATime))
    ->Arg(static_cast<int>(PackageListing::Batched))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    auto batched = build(PackageListing::Batched);
    auto single = build(PackageListing::OneAtATime);
    std::printf("index entries: batched %zu, one at a time %zu, %s\n", batched.size(), single.size(),
                batched == single ? "identical" : "DIFFERENT");
    if (batched != single) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
