// Frame composition at 1920 x 1080: a 2-D refresh (overview, both statistics
// panels, title, current work) and an ordinary tick (the current-work line
// only); also the 8-bit conversion of such a frame.
#include "display/frame.h"
#include "display/framebuffer.h"
#include "display/palette.h"
#include "engine/memblocks.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "platform/runstate.h"
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {
// A table with every position of every type sampled, as after a long run.
void FillTable() {
    if (ProbTable || !AllocateTableBlocks()) return;
    uint32_t s = 12345;
    for (int i = 0; i < kRecords; i++) {
        const int type = i / kPositions;
        const double range = type == 0 ? 1.0 : (type == 3 ? 100.0 : 3.0);
        const int n = 5 + (int)((s >> 16) % 200);
        double sum = 0, sumSq = 0;
        for (int k = 0; k < 3; k++) {
            s = s * 1103515245u + 12345u;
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

void ComposeBench(benchmark::State &state, int tick) {
    FillTable();
    CreateFrameBuffer(1920, 1080, 0);
    ComposeFrame(2, 0); // fonts and glyphs made once, as in a running program
    for (auto _ : state) {
        ComposeFrame(tick, 0);
        benchmark::DoNotOptimize(FrameBuffer);
    }
    FreeFrameBuffer();
}

void BM_ComposeRefresh2D(benchmark::State &state) { ComposeBench(state, 2); }
void BM_ComposeCurrentWorkOnly(benchmark::State &state) { ComposeBench(state, 3); }

void BM_ConvertFrameTo8Bit(benchmark::State &state) {
    FillTable();
    BuildPalette();
    CreateFrameBuffer(1920, 1080, 1);
    ComposeFrame(2, 0);
    for (auto _ : state) {
        ConvertFrameTo8Bit();
        benchmark::DoNotOptimize(FramePixels8());
    }
    FreeFrameBuffer();
}

void BM_BuildInverseColourTable(benchmark::State &state) {
    FillScreenPalette();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildInverseColourTable());
}
} // namespace

BENCHMARK(BM_ComposeRefresh2D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeCurrentWorkOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertFrameTo8Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildInverseColourTable)->Unit(benchmark::kMillisecond);
