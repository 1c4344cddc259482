#include "model/SmallObjectArena.h"

#include <array>
#include <atomic>
#include <new>

#ifndef DISKPIE_ARENA_PASSTHROUGH
#include <cstdio>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace arena {

#ifdef DISKPIE_ARENA_PASSTHROUGH
void* allocate(size_t bytes) {
    return ::operator new(bytes);
}
void deallocate(void* p, size_t) {
    ::operator delete(p);
}
#else
char* handleBase = nullptr;
char* handleEnd = nullptr;

namespace {
constexpr size_t kGranule = 8;
constexpr size_t kBlockBytes = size_t{1} << 20;
// What 32-bit handles of 8-byte granules reach.
constexpr size_t kMaxRange = (size_t{1} << 35) - kBlockBytes;
constexpr size_t kMinRange = size_t{1} << 28;

struct FreeNode {
    FreeNode* next;
};

// The most address space the range may take: without a limit, all it can
// use; under a limit on the address space (ulimit -v), a quarter of what the
// process has not mapped yet, so thread stacks, the allocator's heaps and
// the libraries still fit beside it.
size_t rangeBudget() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxRange;
    size_t mapped = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long pages = 0;
        if (std::fscanf(f, "%lu", &pages) == 1) mapped = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    return limit.rlim_cur > mapped ? static_cast<size_t>(limit.rlim_cur - mapped) / 4 : 0;
}

// The reserved range: address space only until a block of it is handed out
// and made writable.
struct Range {
    char* start = nullptr;
    size_t size = 0;
    std::atomic<size_t> used{0};

    Range() {
        // A smaller range where the address space is limited.
        size_t budget = rangeBudget();
        for (size_t s = kMaxRange; s >= kMinRange;
             s = s == kMaxRange ? kMaxRange / 2 + kBlockBytes / 2 : s / 2) {
            if (s > budget && s > kMinRange) continue; // the smallest is tried whatever the budget
            void* p = mmap(nullptr, s, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p != MAP_FAILED) {
                start = static_cast<char*>(p);
                size = s;
                handleBase = start - kGranule;
                handleEnd = start + s;
                return;
            }
        }
    }
    char* block() {
        size_t at = used.fetch_add(kBlockBytes, std::memory_order_relaxed);
        if (!start || at + kBlockBytes > size) throw std::bad_alloc();
        char* b = start + at;
        if (mprotect(b, kBlockBytes, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
        return b;
    }
};

Range& range() {
    // Never destroyed: objects may outlive static teardown.
    static Range* r = new Range();
    return *r;
}

// One arena per thread, so allocation takes no lock; an object freed on
// another thread goes to that thread's free lists.
struct Arena {
    std::array<FreeNode*, kMaxSmall / kGranule + 1> freeLists{};
    char* cursor = nullptr;
    char* end = nullptr;
};

Arena& theArena() {
    // Never destroyed: objects may outlive the thread and static teardown.
    thread_local Arena* a = new Arena();
    return *a;
}

size_t roundUp(size_t bytes) {
    return (bytes + kGranule - 1) / kGranule * kGranule;
}
} // namespace

void* allocate(size_t bytes) {
    size_t size = roundUp(bytes < sizeof(FreeNode) ? sizeof(FreeNode) : bytes);
    if (size > kMaxSmall) return ::operator new(size);
    Arena& a = theArena();
    FreeNode*& list = a.freeLists[size / kGranule];
    if (list) {
        FreeNode* n = list;
        list = n->next;
        return n;
    }
    if (static_cast<size_t>(a.end - a.cursor) < size) {
        a.cursor = range().block();
        a.end = a.cursor + kBlockBytes;
    }
    void* p = a.cursor;
    a.cursor += size;
    return p;
}

void deallocate(void* p, size_t bytes) {
    size_t size = roundUp(bytes < sizeof(FreeNode) ? sizeof(FreeNode) : bytes);
    if (size > kMaxSmall) {
        ::operator delete(p);
        return;
    }
    Arena& a = theArena();
    auto* n = static_cast<FreeNode*>(p);
    n->next = a.freeLists[size / kGranule];
    a.freeLists[size / kGranule] = n;
}
#endif

} // namespace arena
