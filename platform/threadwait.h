// Sleeping until a word shared between threads changes: the engine's helper
// threads wait for work and callers for their tasks this way.
#pragma once
#include <atomic>
#include <cstdint>

// Returns once `value` no longer holds `old`.
void SleepWhileEqual(const std::atomic<int> &value, int old);
void SleepWhileEqual(const std::atomic<uint32_t> &value, uint32_t old);

// Wakes every thread sleeping on `value`; called after changing it.
void WakeSleepers(std::atomic<int> &value);
void WakeSleepers(std::atomic<uint32_t> &value);
