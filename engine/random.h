// The one random generator of the whole system: dealing, the random
// calculation type, delta-file names and the 3-D camera all draw from it.
#pragma once
#include <cstdint>

extern uint32_t RandomState;

// s <- s * 1103515245 + 12345; result (s >> 16) & 0x7FFF, 0..32,767.
int NextRandom();
void SeedRandom(uint32_t seed);
// Start-up seed from the clock: (t << 16) + (t >> 16), t in seconds.
void SeedRandomFromClock();
