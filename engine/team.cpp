// The helper threads of a step. Each kind of call (waited on, background)
// has its own claim word: the generation of the call (high 16 bits), the
// next task from the front and the end of the tasks not yet taken from the
// back. The caller takes tasks from the front, the helpers from the back, so
// that neighbouring tasks, which often write near each other, rarely run at
// the same time. The generation keeps a helper that read an older word from
// taking a task of a newer call by mistake. Every posted call bumps Wake.
#include "engine/team.h"
#include "platform/threadwait.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

int FillThreads = 0;

namespace {
struct TeamCall {
    std::atomic<uint64_t> claims{0};
    std::atomic<int> done{0};
    void (*run)(int, void *) = nullptr;
    void *context = nullptr;
    int tasks = 0;
    uint32_t generation = 0;
    int open = 0; // background only: started and not yet joined
};
TeamCall Waited, Background;
std::atomic<uint32_t> Wake;
int HelperCount = -1;

inline uint64_t PackClaims(uint32_t generation, int front, int back) {
    return ((uint64_t)(generation & 0xFFFF) << 48) | ((uint64_t)front << 24) | (uint64_t)back;
}

// Takes and runs one task of the call; result 0 when none is left.
int RunOne(TeamCall &call, int fromFront) {
    uint64_t claims = call.claims.load(std::memory_order_acquire);
    for (;;) {
        int front = (int)((claims >> 24) & 0xFFFFFF), back = (int)(claims & 0xFFFFFF);
        if (front >= back) return 0;
        uint32_t generation = (uint32_t)(claims >> 48);
        int task = fromFront ? front : back - 1;
        uint64_t taken = fromFront ? PackClaims(generation, front + 1, back)
                                   : PackClaims(generation, front, back - 1);
        if (call.claims.compare_exchange_weak(claims, taken, std::memory_order_acq_rel)) {
            // The call cannot be replaced before this task is counted done.
            call.run(task, call.context);
            if (call.done.fetch_add(1, std::memory_order_acq_rel) + 1 == call.tasks)
                WakeSleepers(call.done);
            return 1;
        }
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
    SleepWhileEqual(value, old);
}

void HelperLoop() {
    for (;;) {
        // Read before looking for work, so that a call posted meanwhile is
        // not slept through.
        uint32_t seen = Wake.load(std::memory_order_acquire);
        while (RunOne(Waited, 0) || RunOne(Background, 0)) {
        }
        AwaitChange(Wake, seen);
    }
}

void StartHelpers() {
    if (HelperCount < 0) HelperCount = 0;
    int want = FillThreads > 0 ? FillThreads : (int)std::thread::hardware_concurrency();
    if (want < 1) want = 1;
    if (want > 8) want = 8;
    for (; HelperCount < want - 1; HelperCount++)
        std::thread(HelperLoop).detach();
}

void Post(TeamCall &call, int tasks, void (*run)(int, void *), void *context) {
    call.run = run;
    call.context = context;
    call.tasks = tasks;
    call.done.store(0, std::memory_order_relaxed);
    call.claims.store(PackClaims(++call.generation, 0, tasks), std::memory_order_release);
    Wake.fetch_add(1, std::memory_order_acq_rel);
    WakeSleepers(Wake);
}

void Join(TeamCall &call) {
    while (RunOne(call, 1)) {
    }
    for (int done; (done = call.done.load(std::memory_order_acquire)) < call.tasks;)
        AwaitChange(call.done, done);
}
} // namespace

int TeamShares() {
    if (FillThreads == 1) return 0;
    if (HelperCount < 0 || (FillThreads > 1 && HelperCount < FillThreads - 1 && HelperCount < 7))
        StartHelpers();
    if (HelperCount <= 0) return 0;
    // While the background call still has tasks nobody took, the helpers
    // are busy with it: work posted now would only pull them off it and
    // hand data between the threads, so the caller keeps it to itself.
    if (Background.open) {
        uint64_t claims = Background.claims.load(std::memory_order_acquire);
        if (((claims >> 24) & 0xFFFFFF) < (claims & 0xFFFFFF)) return 0;
    }
    return 1;
}

void RunTeam(int tasks, void (*run)(int task, void *context), void *context) {
    if (tasks < 2 || !TeamShares()) {
        for (int task = 0; task < tasks; task++)
            run(task, context);
        return;
    }
    Post(Waited, tasks, run, context);
    Join(Waited);
}

void StartBackground(int tasks, void (*run)(int task, void *context), void *context) {
    FinishBackground();
    if (tasks < 1) return;
    if (!TeamShares()) {
        for (int task = 0; task < tasks; task++)
            run(task, context);
        return;
    }
    Background.open = 1;
    Post(Background, tasks, run, context);
}

void FinishBackground() {
    if (!Background.open) return;
    Join(Background);
    Background.open = 0;
}
