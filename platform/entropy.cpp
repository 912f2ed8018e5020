// The fallback mix behind EntropyWord on every platform.
#include "platform/entropy.h"
#include <atomic>

uint32_t FallbackEntropy(uint64_t x) {
    static std::atomic<uint64_t> calls{0};
    x += ++calls * 0x9e3779b97f4a7c15ULL;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return (uint32_t)(x ^ (x >> 33));
}
