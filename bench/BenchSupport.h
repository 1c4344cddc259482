// What the benchmarks share: deterministic numbers and names for their trees
// (the standard distributions differ between library implementations, these
// do not), and an empty device root.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/foundation/DeviceRoot.h"

// The middle one of repeated timings.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A name of 8 to 30 characters, fixed by n.
inline std::string name(uint64_t n, const char* tag) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t h = mix(n);
    size_t len = 8 + h % 23;
    std::string s = tag + std::to_string(n) + "_";
    while (s.size() < len) {
        h = mix(h);
        s += alphabet[h % (sizeof alphabet - 1)];
    }
    return s;
}

// An empty folder as the device root, so every stat under it fails fast.
struct EmptyDeviceRoot {
    std::string dir;
    EmptyDeviceRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "diskpie-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        foundation::setDeviceRoot(dir);
    }
    ~EmptyDeviceRoot() { rmdir(dir.c_str()); }
};
