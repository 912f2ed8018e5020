// The private table of a tool run: a scratch directory stands in for the
// master and data directories, so loading and saving touch nothing else.
#include "tools/enginerun.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "engine/stepstate.h"
#include "shell/runstate.h"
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
std::string Scratch; // the scratch directory while a run is on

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

void RemoveScratch() {
    if (Scratch.empty()) return;
    std::error_code ec;
    fs::remove_all(Scratch, ec);
    Scratch.clear();
}
} // namespace

int ParseEngineRunOptions(int argc, char **argv, EngineRunOptions *o) {
    long long seed = o->seed, steps = o->steps, type = o->type;
    if (!OptionNumber(argc, argv, "--seed", 0, 4294967295LL, &seed) ||
        !OptionNumber(argc, argv, "--n", 0, INT_MAX, &steps) ||
        !OptionNumber(argc, argv, "--type", 0, 3, &type))
        return 0;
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
    // The scratch directory sits next to the output so the finished table
    // can be renamed into place.
    fs::path base = o.out ? fs::absolute(o.out, ec).parent_path() : fs::temp_directory_path(ec);
    std::string pattern = (base / ".brelto-run-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot create a scratch directory in '%s'\n", base.c_str());
        return 0;
    }
    Scratch = pattern;
    // An absent master directory: the table is never taken for a master's.
    setenv("BRELTO_MASTER_DIR", (Scratch + "/master").c_str(), 1);
    ResetRunState();
    std::snprintf(DataDir, sizeof DataDir, "%s", Scratch.c_str());
    RunMode = -1;
    RandomDariType = 0;
    DariType = o.type;
    AlmostCertainFirst = o.almostCertain;
    std::string link = Scratch + "/PROBTBL.DAT";
    if (o.in && symlink(fs::absolute(o.in, ec).c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "cannot link '%s'\n", o.in);
        RemoveScratch();
        return 0;
    }
    LoadProbTable();
    if (o.in) unlink(link.c_str());
    ResetScheduler();
    PeriodicSaves = 0; // a run writes nothing but its output
    SortPriorityIndex();
    SeedRandom(o.seed);
    return 1;
}

int EndEngineRun(const EngineRunOptions &o) {
    int ok = 1;
    if (o.out) {
        SaveProbTable(0);
        std::string saved = Scratch + "/PROBTBL.DAT";
        std::error_code ec;
        fs::rename(saved, o.out, ec);
        if (ec) {
            std::fprintf(stderr, "cannot write '%s': %s\n", o.out, ec.message().c_str());
            ok = 0;
        }
    }
    RemoveScratch();
    FreeProbTable();
    return ok;
}

uint64_t AccumsHash() {
    uint64_t h = 14695981039346656037ull;
    const unsigned char *bytes = (const unsigned char *)CurrentAccums;
    for (size_t i = 0; i < kAccumBytes; i++) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}
