// Block allocator for every large block (table, matrix, frame, file buffers):
// a table of (handle, address, locked) entries over malloc/realloc.
#pragma once
#include <cstddef>

// A zero-filled block of `size` bytes; null for size 0 or when memory runs out.
void *AllocBlock(size_t size);
// Releases a block from AllocBlock; an unknown address is ignored.
void FreeBlock(void *block);
// Grows or shrinks a block to hold `size` bytes, rounding the request up (the
// next power of two up to 2 MiB, whole MiB above). On failure the old block
// stays valid and the result is null.
void *ResizeBlock(void *block, size_t size);
// Size asked of the system for a resize to `size` bytes.
size_t ResizeRequestSize(size_t size);
// Number of live blocks and the table's current capacity (for tests).
int BlockCount();
int BlockTableCapacity();
