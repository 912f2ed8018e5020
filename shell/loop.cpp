// The message loop with its tick pacing.
#include "shell/loop.h"
#include "engine/scheduler.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "platform/window.h"
#include "shell/tick.h"

int TicksPerSecond = 10;
uint32_t (*LoopClock)() = TimeGetTime;
void (*AfterTick)() = nullptr;
int StepLimit = 0;

int ValidTicksPerSecond(int value) { return value >= 1 && value <= 60 ? value : 10; }

void RunMessageLoop(WindowProcedure procedure, const int *alive) {
    const int rate = ValidTicksPerSecond(TicksPerSecond);
    // Rounds up: a rate of 3 gives (1000 + 2) / 3 = 334 ms, and 3 × 334 ≥ 1000.
    const uint32_t interval = (uint32_t)((1000 + rate - 1) / rate); // never above the rate
    int ticked = 0;
    uint32_t lastTick = 0;
    WindowMessage m;
    for (;;) {
        // Checked before each message, so a bounded run stops even while messages are waiting.
        if (StepLimit > 0 && StepCount >= StepLimit) break;
        int got = PeekWindowMessage(&m);
        // While *alive is cleared, the loop waits up to 100 ms for a message instead of spinning.
        if (!got && alive && !*alive) got = WaitWindowMessage(&m, 100);
        if (!got && (!alive || *alive)) {
            const uint32_t now = LoopClock();
            // The first pass ticks at once; after that a tick waits for the interval.
            if (!ticked || now - lastTick >= interval) {
                ticked = 1;
                lastTick = now;
                void *dc = GetWindowContext(MainWindow);
                RunTick(MainWindow, dc, 1);
                ReleaseWindowContext(MainWindow, dc);
                if (AfterTick) AfterTick();
                // Goes back to the messages before any further steps are taken.
                continue;
            }
            // A preview's step does no work: wait for the next tick instead.
            if (RunMode > 0)
                got = WaitWindowMessage(&m, interval - (now - lastTick));
            else
                DariStep();
        }
        if (!got) continue;
        if (m.message == MsgQuit) break;
        procedure(m.window, m.message, m.wParam, m.lParam);
    }
}
