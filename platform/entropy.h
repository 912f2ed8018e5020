// Entropy of the process's own from the system's random source, mixed into
// the generator's seed and into delta-file names so that copies started in
// the same second neither deal the same cards nor choose the same names.
#pragma once
#include <cstdint>

// 32 bits from the system's random source; when that cannot be read, a mix
// of the clock, the process id and an address (never the same twice in a
// process).
uint32_t EntropyWord();
