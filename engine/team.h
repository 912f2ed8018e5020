// The step's helper threads: work split into numbered tasks runs on the
// calling thread and on the helpers. A call either waits until all is done
// (RunTeam) or leaves the work to the helpers in the background until the
// caller joins it (StartBackground, FinishBackground).
#pragma once

// Threads that share the work: 0 one per core (at most 8), 1 the calling
// thread alone. The helpers are started on first use.
extern int FillThreads;

// Runs run(task, context) for every task 0..tasks-1 (fewer than 2^24) and
// waits for them all. Tasks may run in any order and at once; each must
// touch its own data. The calling thread works from the first task up, the
// helpers from the last down. Helpers take these tasks before background ones;
// while a background call still has tasks nobody took, the caller runs all.
void RunTeam(int tasks, void (*run)(int task, void *context), void *context);
// Whether helper threads share the work (FillThreads is not 1, there is at
// least one helper, and no background call has tasks left that nobody
// took); starts them when needed.
int TeamShares();
// Hands tasks to the helpers and returns at once; without helpers they run
// here and now. At most one background call is open at a time, and only the
// thread that calls RunTeam may start and finish it.
void StartBackground(int tasks, void (*run)(int task, void *context), void *context);
// Joins the open background call, taking its remaining tasks from the
// front, and returns when all of them are done. Nothing open: no effect.
void FinishBackground();
