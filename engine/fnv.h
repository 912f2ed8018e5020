// 64-bit FNV-1a: the signature of a table's bytes, printed by the tools so a
// changed result shows in one line.
#pragma once
#include <cstddef>
#include <cstdint>

inline uint64_t Fnv1a64(const void *data, size_t size) {
    uint64_t h = 14695981039346656037ull;
    auto *p = (const uint8_t *)data;
    for (size_t i = 0; i < size; i++) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}
