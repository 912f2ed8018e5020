// Shared by the steps and bench commands: a private table for a run of
// calculation steps, and the hash that signs the result.
#pragma once
#include <cstdint>
#include <string>

struct EngineRunOptions {
    uint32_t seed = 12345;
    int steps = 200;
    int type = 0;
    int almostCertain = 0;
    int threads = 0;           // FillThreads: 0 one per core
    const char *in = nullptr;  // table file to start from, or none
    const char *out = nullptr; // where to save the table at the end, or none
};

// Parses --seed, --n, --type, --threads, --almost-certain, --in and --out. Result 0 and
// a message on standard error when a value is not valid.
int ParseEngineRunOptions(int argc, char **argv, EngineRunOptions *o);
// Loads the table (fresh, or from o.in) through a private scratch directory
// so that nothing but o.out is ever written, sorts the work order, seeds the
// generator and fixes the calculation type. Result 0 on failure.
int BeginEngineRun(const EngineRunOptions &o);
// Saves to o.out when asked and removes the scratch directory. Result 0 when
// the save failed.
int EndEngineRun(const EngineRunOptions &o);
// 64-bit FNV-1a of the packed CurrentAccums records.
uint64_t AccumsHash();
