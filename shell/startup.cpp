// The start-up sequence in its order: seed, program path, data directory,
// options, hand-over to a running copy, the table and the work order, then
// the dialog, the password change or the loop, and the save at the end.
#include "shell/startup.h"
#include "display/framebuffer.h"
#include "display/palette.h"
#include "engine/memblocks.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "engine/stepstate.h"
#include "exchange/codec.h"
#include "exchange/transfer.h"
#include "platform/dialog.h"
#include "platform/entropy.h"
#include "platform/instance.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "platform/settings.h"
#include "platform/window.h"
#include "shell/cmdline.h"
#include "shell/headless.h"
#include "shell/loop.h"
#include "shell/windowphase.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char ProgramVersion[] = "2.02";
int HostRootWindow = 0;
unsigned long HostWindowId = 0;
int HeadlessRequested = 0;

namespace {
const char LinuxUsage[] = "\n\nOn Linux also:\n"
                          "--headless computes without a window, even where a display is open.\n"
                          "--help shows this text.  --version shows the version.";

// Hands -t, -w, -c and -x to a copy that runs already. Result 1 when one did.
int HandOver() {
    HandOverRequest requests[3];
    int n = 0;
    if (TrayRequest == 1) requests[n++] = {MsgSysCommand, CmdShowWindow};
    if (TrayRequest == 2) requests[n++] = {MsgCommand, CmdShowWindow};
    if (ConfigureHandle != 0) requests[n++] = {MsgCommand, CmdConfigure};
    if (ExitRequest) requests[n++] = {MsgCommand, CmdExit};
    return HandOverToRunningCopy(TrayRequest != 1, requests, n);
}

void ReadTickRate() {
    int rate = 10;
    ReadSettingInteger(kProgramKey, kTicksPerSecondName, &rate);
    TicksPerSecond = ValidTicksPerSecond(rate);
}

// A copy without a window: the same loop and tick, nothing drawn.
void RunHeadlessPhase() {
    RunMode = -1;
    LowerProcessPriority();
    ReadTickRate();
    if (const char *max = std::getenv("BRELTO_MAX_STEPS")) StepLimit = std::atoi(max);
    // BRELTO_SAVE_EVERY saves every so many steps, without the time floor
    // (kill tests: many saves in a short run).
    if (const char *every = std::getenv("BRELTO_SAVE_EVERY")) {
        SaveEverySteps = std::atoi(every) > 0 ? std::atoi(every) - 1 : 3000;
        SaveFloorMs = 0;
    }
    ListenAsRunningCopy();
    RunHeadless();
}

void FreeBlocks() {
    FreeProbTable();
    FreeFrameBuffer();
    if (InverseColourTable) {
        FreeBlock(InverseColourTable);
        InverseColourTable = nullptr;
    }
}
} // namespace

int TakeLongOptions(int *argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "-root") == 0 || std::strcmp(a, "--root") == 0) {
            HostRootWindow = 1;
        } else if (std::strcmp(a, "-window-id") == 0) {
            if (i + 1 < *argc) HostWindowId = std::strtoul(argv[++i], nullptr, 0);
        } else if (std::strcmp(a, "--headless") == 0) {
            HeadlessRequested = 1;
        } else if (std::strcmp(a, "--help") == 0) {
            std::printf("%s%s\n", UsageText, LinuxUsage);
            return 0;
        } else if (std::strcmp(a, "--version") == 0) {
            std::printf("brelto %s\n", ProgramVersion);
            return 0;
        } else if (std::strncmp(a, "--", 2) == 0) {
            std::fprintf(stderr, "brelto: unknown option '%s'\n\n%s%s\n", a, UsageText, LinuxUsage);
            return 2;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return -1;
}

int RunProgram(int argc, char **argv) {
    const int early = TakeLongOptions(&argc, argv);
    if (early >= 0) return early;

    // The clock alone gives copies started in the same second the same deals
    // and the same file names: mix in entropy of our own.
    SeedRandomFromClock();
    SeedRandom(RandomState ^ EntropyWord());
    static char raw[8192];
    BuildRawCommandLine(argc, argv, raw, sizeof raw);
    std::snprintf(DataDir, sizeof DataDir, "%.255s", raw);
    ExtractProgramPath(DataDir);
    WriteProgramPath(DataDir); // before the hand-over: a second copy rewrites it too
    ParseCommandLine(raw);

    if (PreviewHandle == 0 && PasswordHandle == 0 && HandOver()) return 0;
    if (ExitRequest) return 0;
    if (!CheckDataDirectory(raw)) return 1;
    // From here on a stop signal ends the run the orderly way (a copy that
    // only hands over keeps the default: Ctrl-C ends it at once).
    InstallStopSignals();

    if (RandomDariType) DariType = NextRandom() & 3;
    ResetCredit = 1;
    ResetThreshold = 1536;
    LoadProbTable();
    ReadTransferSettings();
    SortPriorityIndex();

    if (ConfigureHandle != 0) {
        RunMode = 2;
        void *owner = (void *)(intptr_t)ConfigureHandle; // an X11 window id, or -1 for none
        if (!ShowConfigureDialog(owner)) {               // no display: nothing is saved
            StopListening();
            FreeBlocks();
            return 1;
        }
    }
    if (PasswordHandle != 0) ChangeSaverPassword(PasswordHandle);
    if (PreviewHandle != 0 || WindowMode != 0) {
        // The screen-saver host's own arguments ask for the saver.
        if (PreviewHandle == 0 && HostedWindow() >= 0 && (HostRootWindow || HostWindowId))
            WindowMode = 1;
        RunMode = (PreviewHandle != 0 ? 1 : 0) - (WindowMode == 2 ? 1 : 0);
        // Without a display a background copy computes headless; a saver or
        // a preview cannot run and leaves the table untouched.
        const int status =
            (RunMode < 0 && (HeadlessRequested || !DisplayAvailable())) ? -2 : RunWindowPhase();
        if (status >= 0) {
            StopListening();
            FreeBlocks();
            return status;
        }
        if (status == -2) RunHeadlessPhase();
    }

    // A configuration run saves only the header unless this run computed:
    // the work of "-c -b" must not be lost.
    const int headerOnly = ConfigureHandle != 0 && StepCount == 0;
    if (RunMode != 1) SaveProbTable(headerOnly);
    StopListening();
    FreeBlocks();
    return 0;
}
