// The system's random source on Linux: getrandom(2), with a fallback mix
// for a kernel that cannot answer.
#include "platform/entropy.h"
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

uint32_t EntropyWord() {
    uint32_t word = 0;
    if (getrandom(&word, sizeof word, GRND_NONBLOCK) == (ssize_t)sizeof word) return word;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
    x ^= (uint64_t)getpid() << 32;
    x ^= (uint64_t)(uintptr_t)&word;
    return FallbackEntropy(x);
}
