// The helper threads of a step. Tasks are taken through Claims, which holds
// the generation of the call (high 16 bits), the next task from the front
// and the end of the tasks not yet taken from the back: the caller takes
// tasks from the front, the helpers from the back, so that neighbouring
// tasks, which often write near each other, rarely run at the same time. A
// helper still finishing an older call can take nothing from a newer one.
// The caller waits until TasksDone reaches the count.
#include "engine/team.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

int FillThreads = 0;

namespace {
std::atomic<uint64_t> Claims;
std::atomic<int> TasksDone;
std::atomic<uint32_t> TeamGeneration;
void (*TeamRun)(int, void *);
void *TeamContext;
int HelperCount = -1;
uint32_t Generation = 0; // calls so far (the caller's count)

inline uint64_t PackClaims(uint32_t generation, int front, int back) {
    return ((uint64_t)(generation & 0xFFFF) << 48) | ((uint64_t)front << 24) | (uint64_t)back;
}

// Takes tasks from the front (the caller) or the back (a helper) until none
// are left in this call.
void RunTasks(uint32_t generation, int fromFront) {
    int done = 0;
    uint64_t claims = Claims.load(std::memory_order_acquire);
    for (;;) {
        if ((uint32_t)(claims >> 48) != (generation & 0xFFFF)) break;
        int front = (int)((claims >> 24) & 0xFFFFFF), back = (int)(claims & 0xFFFFFF);
        if (front >= back) break;
        int task = fromFront ? front : back - 1;
        uint64_t taken = fromFront ? PackClaims(generation, front + 1, back)
                                   : PackClaims(generation, front, back - 1);
        if (!Claims.compare_exchange_weak(claims, taken, std::memory_order_acq_rel)) continue;
        TeamRun(task, TeamContext);
        done++;
        claims = Claims.load(std::memory_order_acquire);
    }
    if (done) {
        TasksDone.fetch_add(done, std::memory_order_release);
        TasksDone.notify_all();
    }
}

// A short busy wait (about a tenth of a millisecond) before sleeping: the
// parts of a step follow each other closely, and waking a sleeping thread
// costs more than that wait.
template <class T> void AwaitChange(const std::atomic<T> &value, T old) {
    auto start = std::chrono::steady_clock::now();
    for (int spin = 1;; spin++) {
        if (value.load(std::memory_order_acquire) != old) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((spin & 63) == 0 &&
            std::chrono::steady_clock::now() - start > std::chrono::microseconds(100))
            break;
    }
    value.wait(old, std::memory_order_acquire);
}

void HelperLoop() {
    uint32_t seen = 0;
    for (;;) {
        AwaitChange(TeamGeneration, seen);
        seen = TeamGeneration.load(std::memory_order_acquire);
        RunTasks(seen, 0);
    }
}

void StartHelpers() {
    int want = FillThreads > 0 ? FillThreads : (int)std::thread::hardware_concurrency();
    if (want < 1) want = 1;
    if (want > 8) want = 8;
    HelperCount = want - 1;
    for (int k = 0; k < HelperCount; k++)
        std::thread(HelperLoop).detach();
}
} // namespace

void RunTeam(int tasks, void (*run)(int task, void *context), void *context) {
    if (HelperCount < 0) StartHelpers();
    if (HelperCount == 0 || FillThreads == 1 || tasks < 2) {
        for (int task = 0; task < tasks; task++)
            run(task, context);
        return;
    }
    uint32_t generation = ++Generation;
    TeamRun = run;
    TeamContext = context;
    TasksDone.store(0, std::memory_order_relaxed);
    Claims.store(PackClaims(generation, 0, tasks), std::memory_order_release);
    TeamGeneration.store(generation, std::memory_order_release);
    TeamGeneration.notify_all();
    RunTasks(generation, 1);
    for (int done; (done = TasksDone.load(std::memory_order_acquire)) < tasks;)
        AwaitChange(TasksDone, done);
}
