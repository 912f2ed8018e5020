// The system's random source on Windows (RtlGenRandom through rand_s), with a
// fallback mix when it cannot answer.
#define _CRT_RAND_S
#include "platform/entropy.h"
#include <windows.h>
#include <cstdlib>

uint32_t EntropyWord() {
    unsigned int word = 0;
    if (rand_s(&word) == 0) return word;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t x = (uint64_t)counter.QuadPart ^ ((uint64_t)GetCurrentProcessId() << 32);
    x ^= (uint64_t)(uintptr_t)&word;
    return FallbackEntropy(x);
}
