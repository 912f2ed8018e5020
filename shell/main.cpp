// brelto: the program's entry point and start-up sequence.
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "platform/platform.h"
#include "shell/cmdline.h"
#include "shell/runstate.h"
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    SeedRandomFromClock();
    static char raw[8192];
    BuildRawCommandLine(argc, argv, raw, sizeof raw);
    std::snprintf(DataDir, sizeof DataDir, "%.255s", raw);
    ExtractProgramPath(DataDir);
    ParseCommandLine(raw);
    if (ExitRequest) return 0; // no running copy to ask yet
    if (RandomDariType) DariType = NextRandom() & 3;
    LoadProbTable();
    SortPriorityIndex();
    // The header-only save of a configuration run must not drop the work
    // of a run that also computed.
    int headerOnly = (ConfigureHandle != 0 && StepCount == 0) ? 1 : 0;
    if (RunMode != 1) SaveProbTable(headerOnly);
    FreeProbTable();
    return 0;
}
