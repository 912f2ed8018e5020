// A copy without a window: the message procedure that ends it in an orderly
// way, and what it shows on standard output while it runs.
#pragma once
#include <cstdint>

// Ends the loop on MsgClose, the exit command and SC_CLOSE; everything else
// has nothing to show itself on.
intptr_t HeadlessProc(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Runs the loop of a headless copy until it is asked to end, showing the
// status line (rewritten in place every second on a terminal, every 60
// seconds otherwise) and a line for each exchange.
void RunHeadless();

// The status line: steps this run, steps per second, the calculation
// status, steps to the next delta file, the epoch and the role.
void FormatHeadlessStatus(char *out, int size, double stepsPerSecond);
