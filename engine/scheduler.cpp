// The work scheduler: the order of positions by uncertainty, one calculation
// step with its status line and periodic save, and the monotonicity check.
#include "engine/scheduler.h"
#include "engine/deal.h"
#include "engine/probtable.h"
#include "engine/stepstate.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int CurrentDealer = 0;
int CurrentPone = 0;
int StepCount = 0;
double StepTimeMs = 0;
int SaveCounter = 0;
char StatusLine[256];

double LastSample = 0;
int PeriodicSaves = 1;
int SaveEverySteps = 3000;
uint32_t SaveFloorMs = 60000;
int PeriodicSaveDone = 0;
uint32_t LastPeriodicSaveMs = 0;
double DealSeconds = 0;
double PlaySeconds = 0;
double FillSeconds = 0;
double SolveSeconds = 0;
double SortSeconds = 0;
int DealsTakenAhead = 0;

double StepClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ResetScheduler() {
    CurrentDealer = CurrentPone = 0;
    StepCount = 0;
    StepTimeMs = 0;
    SaveCounter = 0;
    StatusLine[0] = 0;
    LastSample = 0;
    PeriodicSaves = 1;
    SaveEverySteps = 3000;
    SaveFloorMs = 60000;
    PeriodicSaveDone = 0;
    LastPeriodicSaveMs = 0;
    DealSeconds = PlaySeconds = FillSeconds = SolveSeconds = SortSeconds = 0;
    DealsTakenAhead = 0;
}

namespace {
inline int PriorityKey(int position) {
    int d = PositionDealer(position), p = PositionPone(position);
    return 100000000 - (d + p) * 300 - d;
}

// The ordering rule on two positions given the type's estimates.
inline int ComparePositions(const EstimateRecord *est, int a, int b) {
    double ea = est[a].err, eb = est[b].err;
    if (ea == eb) {
        int ka = PriorityKey(a), kb = PriorityKey(b);
        return ka > kb ? 1 : (ka < kb ? -1 : 0);
    }
    if (ea == 0) return -1;
    if (eb == 0) return 1;
    return ea < eb ? 1 : -1;
}

const EstimateRecord *TypeEstimates() { return EstimateRecords + (size_t)DariType * kPositions; }

// Sorts PriorityIndex from its present order. After a step only the head has
// moved, so it is lifted out and put back in its place; any other disorder
// falls back to a full sort. The order is strict and total, so every way
// yields the same result.
void ResortPriorityIndex() {
    const EstimateRecord *est = TypeEstimates();
    int32_t *idx = PriorityIndex;
    if (ComparePositions(est, idx[0], idx[1]) > 0) {
        int32_t head = idx[0];
        int lo = 1, hi = kPositions; // first entry in idx[1..] that sorts after head
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            if (ComparePositions(est, idx[mid], head) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        std::memmove(idx, idx + 1, sizeof(int32_t) * (lo - 1));
        idx[lo - 1] = head;
    }
    for (int i = 0; i + 1 < kPositions; i++)
        if (ComparePositions(est, idx[i], idx[i + 1]) > 0) {
            std::qsort(idx, kPositions, sizeof(int32_t), ComparePriority);
            return;
        }
}

// "%7.5f" cut to seven characters, or "lots   " when the whole part alone
// takes eight characters or more.
void AppendNumber(char *out, int size, double x) {
    char text[512];
    std::snprintf(text, sizeof text, "%7.5f", x);
    const char *point = std::strchr(text, '.');
    size_t whole = point ? (size_t)(point - text) : std::strlen(text);
    size_t used = std::strlen(out);
    if (whole >= 8)
        std::snprintf(out + used, size - used, "lots   ");
    else
        std::snprintf(out + used, size - used, "%.7s", text);
}
} // namespace

int ComparePriority(const void *a, const void *b) {
    return ComparePositions(TypeEstimates(), *(const int32_t *)a, *(const int32_t *)b);
}

void SortPriorityIndex() {
    for (int i = 0; i < kPositions; i++)
        PriorityIndex[i] = i;
    std::qsort(PriorityIndex, kPositions, sizeof(int32_t), ComparePriority);
}

void FormatStatusLine(char *out, int size, double secondsPerStep, int dealer, int pone, int type,
                      double sample, double mean, double err, int count) {
    double scale = type == 0 ? 100 : 1;
    std::snprintf(out, size, "%5.3f  D:%3d P:%3d  ", secondsPerStep, dealer, pone);
    AppendNumber(out, size, sample * scale);
    size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, " = ");
    AppendNumber(out, size, mean * scale);
    used = std::strlen(out);
    std::snprintf(out + used, size - used, " +/- ");
    AppendNumber(out, size, err * scale);
    used = std::strlen(out);
    std::snprintf(out + used, size - used, "  %d", count);
}

void DariStep() {
    StepTimeMs -= TimeGetTime();
    double sortStart = StepClockSeconds();
    ResortPriorityIndex();
    SortSeconds += StepClockSeconds() - sortStart;
    int head = PriorityIndex[0];
    CurrentDealer = PositionDealer(head);
    CurrentPone = PositionPone(head);
    if (RunMode > 0) {
        StepTimeMs += TimeGetTime();
        return;
    }
    const EstimateRecord *est = TypeEstimates();
    double secondErr = est[PriorityIndex[1]].err;
    double v = EvaluateDeal(CurrentDealer, CurrentPone, est, DariType);
    LastSample = v;
    int record = RecordIndex(DariType, CurrentDealer, CurrentPone);
    AccumRecord *a = &CurrentAccums[record];
    a->sum += v;
    a->sumSq += v * v;
    a->count += 1;
    EstimateRecord *e = &EstimateRecords[record];
    ComputeEstimate(a, e);
    StepCount += 1;
    StepTimeMs += TimeGetTime();

    double err = secondErr > e->err ? secondErr : e->err;
    FormatStatusLine(StatusLine, sizeof StatusLine, StepTimeMs / StepCount / 1000, CurrentDealer,
                     CurrentPone, DariType, v, e->mean, err, a->count);

    SaveCounter += 1;
    Header.StepsSinceDelta += 1;
    Header.StepsSinceEpoch += 1;
    if (SaveCounter > SaveEverySteps) {
        // The count alone would rewrite the file every few seconds on a fast
        // machine: a periodic save also waits until the last one is a minute old.
        uint32_t now = TimeGetTime();
        if (!PeriodicSaveDone || now - LastPeriodicSaveMs >= SaveFloorMs) {
            SaveCounter = 0;
            PeriodicSaveDone = 1;
            LastPeriodicSaveMs = now;
            if (PeriodicSaves) SaveProbTable(0);
            if (CheckMonotonicity) RunMonotonicityCheck();
        }
    }
}

void RunMonotonicityCheck() {
    CheckMonotonicity = 0;
    for (int t = 0; t < kTypes; t++) {
        const EstimateRecord *est = EstimateRecords + (size_t)t * kPositions;
        auto q = [&](int d, int p) { return (long)(est[d * kScores + p].mean * 10000 + 0.5); };
        for (int p = 0; p < kScores; p++)
            for (int d = 0; d < kScores; d++) {
                long here = q(d, p);
                int bad = (d > 0 && here < q(d - 1, p)) ||
                          (d < kScores - 1 && here > q(d + 1, p)) ||
                          (p < kScores - 1 && here < q(d, p + 1)) || (p > 0 && here > q(d, p - 1));
                if (!bad) continue;
                int record = RecordIndex(t, d, p);
                ComputeEstimate(&CurrentAccums[record], &EstimateRecords[record]);
                EstimateRecords[record].err *= 1000;
                CheckMonotonicity = 1;
            }
    }
}
