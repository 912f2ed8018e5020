// The work scheduler: which position to sample next, the calculation step,
// the status line and the monotonicity check.
#pragma once
#include <cstdint>

extern int CurrentDealer; // head of the work order after the last sort
extern int CurrentPone;
extern int StepCount;     // steps done in this run
extern double StepTimeMs; // milliseconds spent inside them
extern int SaveCounter;   // steps since the last periodic save
extern char StatusLine[256];

int ComparePriority(const void *a, const void *b);
void SortPriorityIndex();
void DariStep();
void RunMonotonicityCheck();
