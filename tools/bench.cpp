// brelto-tool bench: the speed of the calculation step from a fresh table,
// with the time split into filling, solving and ordering, and the signature.
#include "engine/deal.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "engine/stepstate.h"
#include "tools/commands.h"
#include "tools/enginerun.h"
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
int RunBench(int argc, char **argv) {
    EngineRunOptions o;
    o.steps = 2000;
    if (!ParseEngineRunOptions(argc, argv, &o)) return 2;
    o.in = o.out = nullptr; // always a fresh table, never saved
    if (const char *threads = ToolOption(argc, argv, "--threads")) FillThreads = std::atoi(threads);
    if (!BeginEngineRun(o)) return 1;
    double start = StepClockSeconds();
    std::clock_t cpuStart = std::clock();
    for (int step = 0; step < o.steps; step++)
        DariStep();
    double seconds = StepClockSeconds() - start;
    double cpuSeconds = (double)(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    int n = o.steps > 0 ? o.steps : 1;
    double ms = 1000 * seconds / n;
    std::printf("steps/s %.1f\n", seconds > 0 ? o.steps / seconds : 0.0);
    std::printf("ms/step %.3f  fill %.3f  solve %.3f  sort %.3f  other %.3f\n", ms,
                1000 * FillSeconds / n, 1000 * SolveSeconds / n, 1000 * SortSeconds / n,
                ms - 1000 * (FillSeconds + SolveSeconds + SortSeconds) / n);
    std::printf("cpu ms/step %.3f (all threads)\n", 1000 * cpuSeconds / n);
    std::printf("fnv1a64 %016" PRIx64 "\n", AccumsHash());
    return EndEngineRun(o) ? 0 : 1;
}

int Registered = RegisterToolCommand({"bench", "[--seed S] [--n N] [--type T] [--threads K]",
                                      "times N calculation steps from a fresh table (default "
                                      "2000) and prints the speed and the fnv1a64 signature",
                                      RunBench});
} // namespace
