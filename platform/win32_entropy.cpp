// The system's random source on Windows (RtlGenRandom through rand_s), with a
// fallback mix when it cannot answer.
#define _CRT_RAND_S
#include "platform/entropy.h"
#include <windows.h>
#include <atomic>
#include <cstdlib>

namespace {
uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}
} // namespace

uint32_t EntropyWord() {
    unsigned int word = 0;
    if (rand_s(&word) == 0) return word;
    static std::atomic<uint64_t> calls{0};
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t x = (uint64_t)counter.QuadPart ^ ((uint64_t)GetCurrentProcessId() << 32);
    x ^= (uint64_t)(uintptr_t)&word;
    x += ++calls * 0x9e3779b97f4a7c15ULL;
    return (uint32_t)Mix(x);
}
