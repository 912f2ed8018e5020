// Entropy of the process's own from the system's random source, mixed into
// the generator's seed and into delta-file names so that copies started in
// the same second neither deal the same cards nor choose the same names.
#pragma once
#include <cstdint>

// 32 bits from the system's random source; when that cannot be read, a mix
// of the clock, the process id and an address (never the same twice in a
// process).
uint32_t EntropyWord();
// The fallback's mix of what the platform could gather (clock, process id,
// an address); a count of calls makes two answers of one process differ.
uint32_t FallbackEntropy(uint64_t gathered);
