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
#include "bench/bench_table.h"
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {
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
