// brelto-tool bench: the speed of the calculation step from a fresh table,
// with the time split into the parts of a step, the CPU time of every thread,
// and the signature.
#include "engine/deal.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "engine/stepstate.h"
#include "tools/commands.h"
#include "tools/enginerun.h"
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {
// User and system time of the whole process, every thread.
double CpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

int RunBench(int argc, char **argv) {
    EngineRunOptions o;
    o.steps = 2000;
    if (!ParseEngineRunOptions(argc, argv, &o)) return 2;
    o.in = o.out = nullptr; // always a fresh table, never saved
    if (!BeginEngineRun(o)) return 1;
    double start = StepClockSeconds();
    double cpuStart = CpuSeconds();
    for (int step = 0; step < o.steps; step++)
        DariStep();
    double seconds = StepClockSeconds() - start;
    double cpuSeconds = CpuSeconds() - cpuStart;
    int n = o.steps > 0 ? o.steps : 1;
    double ms = 1000 * seconds / n;
    double parts = DealSeconds + PlaySeconds + FillSeconds + SolveSeconds + SortSeconds;
    std::printf("steps/s %.1f\n", seconds > 0 ? o.steps / seconds : 0.0);
    std::printf("ms/step %.3f  deal %.3f  play %.3f  fill %.3f  solve %.3f  sort %.3f  other "
                "%.3f\n",
                ms, 1000 * DealSeconds / n, 1000 * PlaySeconds / n, 1000 * FillSeconds / n,
                1000 * SolveSeconds / n, 1000 * SortSeconds / n, ms - 1000 * parts / n);
    std::printf("cpu ms/step %.3f (all threads)\n", 1000 * cpuSeconds / n);
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    std::printf("deals drawn ahead %d of %d  peak memory %.1f MB\n", DealsTakenAhead, o.steps,
                u.ru_maxrss / 1024.0);
    std::printf("fnv1a64 %016" PRIx64 "\n", AccumsHash());
    return EndEngineRun(o) ? 0 : 1;
}

int Registered = RegisterToolCommand({"bench", "[--seed S] [--n N] [--type T] [--threads K]",
                                      "times N calculation steps from a fresh table (default "
                                      "2000) and prints the speed and the fnv1a64 signature",
                                      RunBench});
} // namespace
