// Saved scans opened and compared: a document of N files (ten to a folder,
// folders ten to a parent, each file with its device path) loaded, and two
// such documents (the second with every file's size changed and one file in
// a hundred renamed: gone and new) loaded side by side and compared.
// Argument: files (1/10 as many folders).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "export/JsonLoader.h"
#include "export/ScanComparison.h"

namespace {

// The document as writeJson writes it: folder f holds files 10f..10f+9 and
// folders 10f+1..10f+10. Sizes of folders are left at 0: the loader takes
// what it is given.
std::string document(size_t files, uint64_t seed) {
    size_t folders = (files + 9) / 10;
    std::string out = "{\"name\":\"Disk\",\"size\":0,\"index\":0,\"children\":[";
    std::vector<std::pair<size_t, std::string>> stack{{0, "/private/var/mobile/" + name(0, "d")}};
    out += "{\"name\":\"" + name(0, "d") + "\",\"size\":0,\"index\":0,\"children\":[";
    std::vector<size_t> nextChild{0};
    while (!stack.empty()) {
        auto& [f, path] = stack.back();
        size_t& k = nextChild.back();
        if (k == 20) {
            out += "]}";
            stack.pop_back();
            nextChild.pop_back();
            continue;
        }
        size_t i = k++;
        if (i < 10) {
            size_t file = 10 * f + i;
            if (file >= files) continue;
            std::string leaf = name(file, mix(file ^ seed) % 100 == 0 && seed ? "r" : "f");
            if (out.back() != '[') out += ',';
            out += "{\"name\":\"" + leaf + "\",\"size\":" + std::to_string(mix(file + seed) % 10000000) +
                   ",\"index\":" + std::to_string(i) + ",\"filename\":\"" + path + "/" + leaf + "\"}";
            continue;
        }
        size_t child = 10 * f + i - 9;
        if (child >= folders) continue;
        if (out.back() != '[') out += ',';
        std::string leaf = name(child, "d");
        out += "{\"name\":\"" + leaf + "\",\"size\":0,\"index\":" + std::to_string(i) + ",\"children\":[";
        std::string childPath = path + "/" + leaf; // path is not used after the push
        stack.emplace_back(child, std::move(childPath));
        nextChild.push_back(0);
    }
    out += "]}\n";
    return out;
}

void BM_loadOne(benchmark::State& state) {
    std::string doc = document(static_cast<size_t>(state.range(0)), 0);
    for (auto _ : state) {
        std::string error;
        std::optional<LoadedScan> loaded = loadJson(doc, &error);
        if (!loaded) state.SkipWithError(error.c_str());
        state.PauseTiming(); // the program leaves its trees to the exit
        loaded.reset();
        state.ResumeTiming();
    }
    state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}
BENCHMARK(BM_loadOne)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_loadTwoAndCompare(benchmark::State& state) {
    std::string before = document(static_cast<size_t>(state.range(0)), 0);
    std::string after = document(static_cast<size_t>(state.range(0)), 1);
    for (auto _ : state) {
        // The earlier one on a thread of its own, as the program reads it.
        std::string error, earlierError;
        auto earlier = std::async(std::launch::async, [&] { return loadJson(before, &earlierError); });
        std::optional<LoadedScan> a = loadJson(after, &error), b = earlier.get();
        if (!a || !b) state.SkipWithError((error + earlierError).c_str());
        std::optional<ScanComparison> c;
        c.emplace(*a->root, *b->root);
        benchmark::DoNotOptimize(c->sizeBefore(*a->root));
        state.PauseTiming();
        c.reset();
        a.reset();
        b.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_loadTwoAndCompare)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
