// The message loop and its pacing: messages first; then a tick when one is
// due (at most TicksPerSecond a second); between ticks further calculation
// steps without drawing, or a wait when a step does no work (preview).
#pragma once
#include <cstdint>

typedef intptr_t (*WindowProcedure)(void *window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam);

extern int TicksPerSecond;      // 1..60, default 10
extern uint32_t (*LoopClock)(); // milliseconds; TimeGetTime unless a test replaces it
extern void (*AfterTick)();     // called after every paced tick (the headless status)

// When above 0, the loop ends once StepCount has reached it (a bounded run:
// BRELTO_MAX_STEPS for tests and demonstrations).
extern int StepLimit;

// Accepted values 1..60; anything else means 10.
int ValidTicksPerSecond(int value);

// Runs until MsgQuit, handing every other message to `procedure`. Ticks
// only while *alive is set (a null pointer: always).
void RunMessageLoop(WindowProcedure procedure, const int *alive);
