// The step's helper threads: work split into numbered tasks runs on the
// calling thread and on the helpers, and the call returns when all is done.
#pragma once

// Threads that share the work: 0 one per core (at most 8), 1 the calling
// thread alone. The helpers are started on first use.
extern int FillThreads;

// Runs run(task, context) for every task 0..tasks-1 (fewer than 2^24) and
// waits for them all. Tasks may run in any order and at once; each must
// touch its own data. The calling thread works from the first task up, the
// helpers from the last down.
void RunTeam(int tasks, void (*run)(int task, void *context), void *context);
