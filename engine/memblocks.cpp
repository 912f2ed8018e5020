// The block table: every large allocation is entered here so it can be found
// again by its address. Starts with room for 1,000 entries, grows by 1,000.
#include "engine/memblocks.h"
#include <cstdlib>
#include <cstring>

namespace {
// One entry per live block. AddEntry and ResizeBlock set handle and address to the same pointer,
// and FreeBlock releases the handle.
struct BlockEntry {
    void *handle;  // what the system returned
    void *address; // what callers hold
    int locked;
};
BlockEntry *Blocks = nullptr;
int BlockUsed = 0;
int BlockCapacity = 0;

// Linear scan that returns -1 for an unknown address, which makes FreeBlock and ResizeBlock do
// nothing.
int FindBlock(void *address) {
    for (int i = 0; i < BlockUsed; i++)
        if (Blocks[i].address == address) return i;
    return -1;
}

int AddEntry(void *p) {
    // When the table is full it grows by 1,000 entries, so 1,000 used becomes 2,000 capacity; a
    // failed realloc keeps the old table and returns 0.
    if (BlockUsed == BlockCapacity) {
        int grown = BlockCapacity + 1000;
        auto *table = (BlockEntry *)std::realloc(Blocks, sizeof(BlockEntry) * grown);
        if (!table) return 0;
        Blocks = table;
        BlockCapacity = grown;
    }
    Blocks[BlockUsed++] = {p, p, 1};
    return 1;
}
} // namespace

void *AllocBlock(size_t size) {
    if (size == 0) return nullptr;
    void *p = std::calloc(1, size);
    if (!p) return nullptr;
    if (!AddEntry(p)) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void FreeBlock(void *block) {
    int i = FindBlock(block);
    if (i < 0 || !block) return;
    Blocks[i].locked = 0;
    std::free(Blocks[i].handle);
    // Keeps the entries packed in 0..BlockUsed-1, with every later entry moving down one index.
    std::memmove(Blocks + i, Blocks + i + 1, sizeof(BlockEntry) * (BlockUsed - i - 1));
    BlockUsed--;
}

size_t ResizeRequestSize(size_t size) {
    if (size <= 2097152) {
        size_t n = 1;
        // Finds the smallest power of two not below size: 3,000 gives 4,096.
        while (n < size)
            n <<= 1;
        return n;
    }
    // Rounds up to whole MiB: 3,000,000 gives 3 × 1,048,576 = 3,145,728.
    return (size + 1048575) / 1048576 * 1048576;
}

void *ResizeBlock(void *block, size_t size) {
    int i = FindBlock(block);
    if (i < 0 || !block || size == 0) return nullptr;
    void *p = std::realloc(Blocks[i].handle, ResizeRequestSize(size));
    if (!p) return nullptr;
    Blocks[i] = {p, p, 1};
    return p;
}

int BlockCount() { return BlockUsed; }
int BlockTableCapacity() { return BlockCapacity; }
