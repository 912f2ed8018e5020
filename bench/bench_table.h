// The table the drawing benchmarks draw: every position of every type
// sampled, as after a long run.
#pragma once
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "platform/runstate.h"
#include <cstdio>

inline void FillTable() {
    // A table that already exists is left untouched, so calls from several benchmarks do not
    // overwrite one another; if allocation fails, it returns with no table.
    if (ProbTable || !AllocateTableBlocks()) return;
    uint32_t s = 12345;
    for (int i = 0; i < kRecords; i++) {
        const int type = i / kPositions;
        const double range = type == 0 ? 1.0 : (type == 3 ? 100.0 : 3.0);
        // The count is drawn from the generator state left by the previous record (the seed for
        // the first record), so n lies in 5..204.
        const int n = 5 + (int)((s >> 16) % 200);
        double sum = 0, sumSq = 0;
        for (int k = 0; k < 3; k++) {
            s = s * 1103515245u + 12345u;
            // Type 0 values fall in 0..1, type 3 in -50..50 and the other types in -1.5..1.5. Each
            // of the three draws is weighted as a third of the n samples.
            const double v = range * (((s >> 16) & 0x7FFF) / 32767.0) - (type ? range / 2 : 0);
            sum += v * n / 3;
            sumSq += v * v * n / 3;
        }
        CurrentAccums[i] = {sum, sumSq, n};
    }
    ComputeAllEstimates();
    Header.DisplayOptions = kDefaultDisplayOptions;
    DariType = 0;
    MasterMode = 0;
    CurrentDealer = 87;
    CurrentPone = 64;
    std::snprintf(StatusLine, sizeof StatusLine,
                  "0.012  D: 87 P: 64  100.000 = 57.14286 +/- 1.96000  14");
}
