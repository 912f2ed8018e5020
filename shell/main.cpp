// brelto: the program's entry point and start-up sequence.
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "exchange/transfer.h"
#include "platform/dialog.h"
#include "platform/platform.h"
#include "shell/cmdline.h"
#include "shell/headless.h"
#include "platform/runstate.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

    if (ConfigureHandle != 0) {
        RunMode = 2;
        ReadTransferSettings(); // "Transfer Data Now" on a master needs them
        void *owner = (void *)(intptr_t)ConfigureHandle; // an X11 window id, or -1 for none
        if (!ShowConfigureDialog(owner)) {               // no display: nothing is saved
            FreeProbTable();
            return 1;
        }
    }
    if (PreviewHandle != 0 || WindowMode != 0) {
        RunMode = (PreviewHandle != 0 ? 1 : 0) - (WindowMode == 2 ? 1 : 0);
        if (RunMode <= 0) {
            // No window yet: compute headless until a signal asks us to stop.
            // BRELTO_MAX_STEPS bounds the run (tests, demonstrations).
            const char *max = std::getenv("BRELTO_MAX_STEPS");
            InstallStopSignals();
            std::printf("Brelto computing in %s; Ctrl-C saves and ends.\n", DataDir);
            std::fflush(stdout);
            RunHeadless(max ? std::atol(max) : 0);
        }
    }

    // The header-only save of a configuration run must not drop the work
    // of a run that also computed.
    int headerOnly = (ConfigureHandle != 0 && StepCount == 0) ? 1 : 0;
    if (RunMode != 1) SaveProbTable(headerOnly);
    FreeProbTable();
    return 0;
}
