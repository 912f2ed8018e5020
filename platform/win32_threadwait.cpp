// Sleeping on a shared word with the system's own lock and condition
// variable. Where the system has no futex, libstdc++ waits on an atomic
// through condition variables of the POSIX thread layer, and under load such
// a wait can miss its wake-up and never time out: a step then never ends.
// Sleepers here test the value under a lock that every waker takes after its
// change, and look again every 10 ms all the same.
#include "platform/threadwait.h"
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {
SRWLOCK SleepLock = SRWLOCK_INIT;
CONDITION_VARIABLE SleepSignal = CONDITION_VARIABLE_INIT;

template <class T> void Sleep(const std::atomic<T> &value, T old) {
    AcquireSRWLockExclusive(&SleepLock);
    while (value.load(std::memory_order_acquire) == old)
        SleepConditionVariableSRW(&SleepSignal, &SleepLock, 10, 0);
    ReleaseSRWLockExclusive(&SleepLock);
}

void WakeAll() {
    AcquireSRWLockExclusive(&SleepLock);
    ReleaseSRWLockExclusive(&SleepLock);
    WakeAllConditionVariable(&SleepSignal);
}
} // namespace

void SleepWhileEqual(const std::atomic<int> &value, int old) { Sleep(value, old); }
void SleepWhileEqual(const std::atomic<uint32_t> &value, uint32_t old) { Sleep(value, old); }
void WakeSleepers(std::atomic<int> &) { WakeAll(); }
void WakeSleepers(std::atomic<uint32_t> &) { WakeAll(); }
