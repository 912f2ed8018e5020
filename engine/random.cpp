// Linear congruential generator shared by every subsystem.
#include "engine/random.h"
#include <ctime>

uint32_t RandomState = 1;

int NextRandom() {
    RandomState = RandomState * 1103515245u + 12345u;
    return (int)((RandomState >> 16) & 0x7FFF);
}

void SeedRandom(uint32_t seed) { RandomState = seed; }

void SeedRandomFromClock() {
    int32_t t = (int32_t)std::time(nullptr);
    // For nonnegative t this swaps the 16-bit halves: 0x00010002 seeds 0x00020001.
    SeedRandom((uint32_t)((uint32_t)t << 16) + (uint32_t)(t >> 16));
}
