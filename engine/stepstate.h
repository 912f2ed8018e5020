// What the calculation step leaves behind besides the table (the last
// sample) and the switches of its periodic save.
#pragma once
#include <cstdint>

extern double LastSample;           // value of the last deal sampled by DariStep
extern int PeriodicSaves;           // 0: the periodic save is skipped (tools)
extern int SaveEverySteps;          // a periodic save comes once this many steps are exceeded
extern uint32_t SaveFloorMs;        // least time between two periodic saves
extern int PeriodicSaveDone;        // a periodic save has happened in this run
extern uint32_t LastPeriodicSaveMs; // TimeGetTime() of that save

// Seconds spent in the parts of the steps since ResetScheduler: drawing the
// deal, its play (or waiting for the play drawn ahead), valuing the plays
// into the payoff matrix, solving it, and ordering the work (for the bench
// command).
extern double DealSeconds;
extern double PlaySeconds;
extern double FillSeconds;
extern double SolveSeconds;
extern double SortSeconds;
// Steps whose deal had been drawn and played ahead (since ResetScheduler).
extern int DealsTakenAhead;
// A steady clock in seconds for those figures.
double StepClockSeconds();

// Puts the step counters, the status line and the save state back to their
// start-of-run values.
void ResetScheduler();
// Writes the status line of a step: seconds per step, the position, the
// sample, the new mean, the error and the new count.
void FormatStatusLine(char *out, int size, double secondsPerStep, int dealer, int pone, int type,
                      double sample, double mean, double err, int count);
