// The tick: the one heartbeat of every mode. One call computes a step, runs
// whatever exchange is due, keeps the FrameBuffer the size of the window and
// draws the frame into it.
#pragma once
#include <cstdint>

extern int TickCounter;  // ticks since the start or since the last paint
extern int BitsPerPixel; // the display's colour depth, asked once

// advance 1 computes and draws; advance 0 (a paint) only redraws. Result:
// the scan lines the blit copied, or 0.
int RunTick(void *window, void *dc, int advance);

// When set, receives one line for each exchange the tick ran, with its
// outcome ("delta file sent", "epoch 7 applied", ...).
extern void (*ExchangeReport)(const char *line);

// Puts the tick's own state back to its start (tests).
void ResetTick();
