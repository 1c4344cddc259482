// Memory for the tree's many small objects (nodes, path atoms): carved from
// large blocks without a per-object header, with one free list per 8-byte
// size class, so a million leaves cost their bytes and little more. Each
// thread has its own blocks and lists (no lock); blocks are kept for the life
// of the process. Under AddressSanitizer it passes
// through to operator new so use-after-free stays detectable.
#pragma once

#include <cstddef>

namespace arena {
void* allocate(size_t bytes);
void deallocate(void* p, size_t bytes);
} // namespace arena
