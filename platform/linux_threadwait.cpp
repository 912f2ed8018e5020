// Sleeping on a shared word with the C++ library's atomic wait (a futex).
#include "platform/threadwait.h"

void SleepWhileEqual(const std::atomic<int> &value, int old) {
    value.wait(old, std::memory_order_acquire);
}
void SleepWhileEqual(const std::atomic<uint32_t> &value, uint32_t old) {
    value.wait(old, std::memory_order_acquire);
}
void WakeSleepers(std::atomic<int> &value) { value.notify_all(); }
void WakeSleepers(std::atomic<uint32_t> &value) { value.notify_all(); }
