// The headless run: the calculation loop of a copy without a window.
#include "shell/headless.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include <csignal>
#include <cstdio>

volatile int StopRequested = 0;

namespace {
void OnStopSignal(int) { StopRequested = 1; }
} // namespace

void InstallStopSignals() {
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

void MaybeSwitchDariType(int tickCounter) {
    if (tickCounter % 100 != 1) return;
    int r = NextRandom();
    if ((r & 31) == 0 && RandomDariType) {
        DariType = NextRandom() & 3;
        SortPriorityIndex();
    }
}

void RunHeadless(long maxSteps) {
    uint32_t lastShown = TimeGetTime();
    int tick = 0;
    for (long n = 0; !StopRequested && (maxSteps <= 0 || n < maxSteps); n++) {
        tick++;
        MaybeSwitchDariType(tick);
        DariStep();
        uint32_t now = TimeGetTime();
        if (now - lastShown >= 1000) {
            lastShown = now;
            std::printf("%s\n", StatusLine);
            std::fflush(stdout);
        }
    }
}
