// brelto-tool steps: a run of calculation steps from a known seed, one line
// per step and the hash of the totals, to compare engines bit for bit.
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "engine/stepstate.h"
#include "platform/runstate.h"
#include "tools/commands.h"
#include "tools/enginerun.h"
#include <cinttypes>
#include <cstdio>

namespace {
int RunSteps(int argc, char **argv) {
    EngineRunOptions o;
    if (!ParseEngineRunOptions(argc, argv, &o)) return 2;
    if (!BeginEngineRun(o)) return 1;
    for (int step = 1; step <= o.steps; step++) {
        DariStep();
        const AccumRecord &a = CurrentAccums[RecordIndex(DariType, CurrentDealer, CurrentPone)];
        std::printf("%d %d %d %.17g %d\n", step, CurrentDealer, CurrentPone, LastSample, a.count);
    }
    std::printf("fnv1a64 %016" PRIx64 "\n", AccumsHash());
    std::fflush(stdout);
    return EndEngineRun(o) ? 0 : 1;
}

int Registered = RegisterToolCommand(
    {"steps",
     "[--seed S] [--n N] [--type T] [--threads K] [--almost-certain] [--in FILE] [--out FILE]",
     "runs N calculation steps from a fresh table (or FILE) and prints each sample and the "
     "fnv1a64 hash of the totals",
     RunSteps});
} // namespace
