// The private table of a tool run: it is loaded from --in (or starts fresh)
// and saved to --out, and nothing else is read or written.
#include "tools/enginerun.h"
#include "engine/fnv.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "engine/stepstate.h"
#include "engine/team.h"
#include "platform/runstate.h"
#include "tools/commands.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
int ParseLong(const char *text, long long low, long long high, long long *out) {
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return 0;
    *out = v;
    return 1;
}

int OptionNumber(int argc, char **argv, const char *name, long long low, long long high,
                 long long *out) {
    const char *s = ToolOption(argc, argv, name);
    if (!s) return 1;
    if (ParseLong(s, low, high, out)) return 1;
    std::fprintf(stderr, "bad %s '%s' (%lld..%lld)\n", name, s, low, high);
    return 0;
}

} // namespace

int ParseEngineRunOptions(int argc, char **argv, EngineRunOptions *o) {
    long long seed = o->seed, steps = o->steps, type = o->type, threads = o->threads;
    if (!OptionNumber(argc, argv, "--seed", 0, 4294967295LL, &seed) ||
        !OptionNumber(argc, argv, "--n", 0, INT_MAX, &steps) ||
        !OptionNumber(argc, argv, "--type", 0, 3, &type) ||
        !OptionNumber(argc, argv, "--threads", 0, 8, &threads))
        return 0;
    o->threads = (int)threads;
    o->seed = (uint32_t)seed;
    o->steps = (int)steps;
    o->type = (int)type;
    o->almostCertain = ToolFlag(argc, argv, "--almost-certain");
    o->in = ToolOption(argc, argv, "--in");
    o->out = ToolOption(argc, argv, "--out");
    return 1;
}

int BeginEngineRun(const EngineRunOptions &o) {
    std::error_code ec;
    if (o.in && !fs::is_regular_file(o.in, ec)) {
        std::fprintf(stderr, "cannot read '%s'\n", o.in);
        return 0;
    }
    ResetRunState();
    RunMode = -1;
    RandomDariType = 0;
    DariType = o.type;
    FillThreads = o.threads;
    AlmostCertainFirst = o.almostCertain;
    TablePathOverride = o.in ? o.in : ""; // no master file, no data directory
    LoadProbTable();
    ResetScheduler();
    PeriodicSaves = 0; // a run writes nothing but its output
    SortPriorityIndex();
    SeedRandom(o.seed);
    return 1;
}

int EndEngineRun(const EngineRunOptions &o) {
    int ok = 1;
    if (o.out) {
        // The whole table, whatever a file already at --out holds.
        TablePathOverride = o.out;
        FullWriteNeeded = 1;
        SaveProbTable(0);
        ok = FullWriteNeeded == 0; // cleared by a completed save only
    }
    TablePathOverride = nullptr;
    FreeProbTable();
    return ok;
}

uint64_t AccumsHash() { return Fnv1a64(CurrentAccums, kAccumBytes); }
