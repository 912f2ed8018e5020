// Running without a display: compute step after step, show the status line
// on standard output about once a second, stop on a termination signal.
#pragma once

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (they ask the run to end).
void InstallStopSignals();
extern volatile int StopRequested;
// One tick's worth of random-type bookkeeping: every 100 ticks, with a
// chance of 1 in 32, a new calculation type when random types are on.
void MaybeSwitchDariType(int tickCounter);
// Computes until StopRequested (or maxSteps steps when maxSteps > 0).
void RunHeadless(long maxSteps);
