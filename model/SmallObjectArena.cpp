#include "model/SmallObjectArena.h"

#include <array>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DISKPIE_ARENA_PASSTHROUGH 1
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
namespace {
constexpr size_t kGranule = 8;
constexpr size_t kMaxSmall = 512;
constexpr size_t kBlockBytes = size_t{1} << 20;

struct FreeNode {
    FreeNode* next;
};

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
        a.cursor = static_cast<char*>(::operator new(kBlockBytes));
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
