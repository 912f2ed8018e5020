// The system's random source on Linux: getrandom(2), with a fallback mix
// for a kernel that cannot answer.
#include "platform/entropy.h"
#include <atomic>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace {
uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}
} // namespace

uint32_t EntropyWord() {
    uint32_t word = 0;
    if (getrandom(&word, sizeof word, GRND_NONBLOCK) == (ssize_t)sizeof word) return word;
    static std::atomic<uint64_t> calls{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
    x ^= (uint64_t)getpid() << 32;
    x ^= (uint64_t)(uintptr_t)&word;
    x += ++calls * 0x9e3779b97f4a7c15ULL;
    return (uint32_t)Mix(x);
}
