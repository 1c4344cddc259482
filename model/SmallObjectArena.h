// Memory for the tree's many small objects (nodes, path atoms): carved from
// large blocks without a per-object header, with one free list per 8-byte
// size class, so a million leaves cost their bytes and little more. Each
// thread has its own blocks and lists (no lock); blocks are kept for the life
// of the process. The blocks come from one reserved range of address space,
// so a 32-bit handle (the offset in granules) names any small object. Under
// AddressSanitizer and ThreadSanitizer it passes through to operator new so
// use-after-free stays detectable; a handle is then the whole address.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DISKPIE_ARENA_PASSTHROUGH 1
#endif

namespace arena {

// The largest object allocate serves itself; larger ones go to operator new
// (and have no handle).
constexpr size_t kMaxSmall = 512;

void* allocate(size_t bytes);
void deallocate(void* p, size_t bytes);

#ifdef DISKPIE_ARENA_PASSTHROUGH
using Handle = uintptr_t;
inline Handle handleOf(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}
inline void* fromHandle(Handle h) {
    return reinterpret_cast<void*>(h);
}
inline bool hasHandle(const void*) {
    return true;
}
#else
using Handle = uint32_t;
// One granule before the reserved range, so no object has handle 0; set
// before the first small object is made.
extern char* handleBase;
// The end of the reserved range.
extern char* handleEnd;
inline Handle handleOf(const void* p) {
    return static_cast<Handle>(static_cast<size_t>(static_cast<const char*>(p) - handleBase) >> 3);
}
inline void* fromHandle(Handle h) {
    return handleBase + (size_t{h} << 3);
}
// Whether p is a small object (one that allocate carved, so has a handle).
inline bool hasHandle(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    return a > reinterpret_cast<uintptr_t>(handleBase) && a < reinterpret_cast<uintptr_t>(handleEnd);
}
#endif

} // namespace arena
