// The 3-D view at 1,300 x 1,000 pixels: one drawing of a fully sampled
// window (fill, error band, contours), the lighting, and the orbit step.
#include "display/framebuffer.h"
#include "display/overview.h"
#include "engine/probtable.h"
#include "platform/runstate.h"
#include "view3d/surface.h"
#include "view3d/surfacedraw.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {
// A 21 x 21 window of type-0 estimates on a rolling surface with a spread
// of uncertainties, as after a long run. The benchmarks share the process
// with others: a table made here is freed again, one found here gets its
// records back.
struct ViewWindow {
    int ownTable = 0;
    int ready = 0;
    std::vector<AccumRecord> savedAccums;
    std::vector<EstimateRecord> savedEstimates;
    float savedFirst = 0;

    ViewWindow() {
        if (!ProbTable) {
            if (!AllocateTableBlocks()) return;
            ownTable = 1;
        }
        ready = 1;
        savedFirst = SurfaceGrids[0];
        DariType = 0;
        SurfaceWindowDealer = 60;
        SurfaceWindowPone = 50;
        for (int i = 0; i < 21; i++)
            for (int j = 0; j < 21; j++) {
                const int r = RecordIndex(0, 60 + i, 50 + j);
                savedAccums.push_back(CurrentAccums[r]);
                savedEstimates.push_back(EstimateRecords[r]);
                CurrentAccums[r].count = 100;
                EstimateRecords[r].mean = 0.5 + 0.3 * std::sin(i * 0.35) * std::cos(j * 0.25);
                EstimateRecords[r].err = 0.02 + 0.01 * ((i + j) % 4);
            }
        BuildSurfaceGrids();
        ResetSurfaceCamera();
    }
    ~ViewWindow() {
        ResetSurfaceCamera();
        if (!ready) return;
        if (ownTable) {
            FreeProbTable();
            return;
        }
        for (int i = 0, n = 0; i < 21; i++)
            for (int j = 0; j < 21; j++, n++) {
                const int r = RecordIndex(0, 60 + i, 50 + j);
                CurrentAccums[r] = savedAccums[n];
                EstimateRecords[r] = savedEstimates[n];
            }
        SurfaceGrids[0] = savedFirst;
    }
};

struct Canvas {
    std::vector<uint8_t> pixels;
    Panel panel;
    Canvas(int w, int h) : pixels((size_t)w * h * 3) { panel = {w, h, w * 3, pixels.data()}; }
};

void BM_DrawSurfaceView(benchmark::State &state) {
    ViewWindow window;
    if (!window.ready) {
        state.SkipWithError("out of memory");
        return;
    }
    Canvas canvas(1300, 1000);
    ShadeSurface();
    for (auto _ : state) {
        DrawSurfaceView(canvas.panel);
        benchmark::DoNotOptimize(canvas.pixels.data());
    }
}

// What a rotating view costs per tick: the orbit step, the lighting and the
// drawing.
void BM_RotatingViewTick(benchmark::State &state) {
    ViewWindow window;
    if (!window.ready) {
        state.SkipWithError("out of memory");
        return;
    }
    Canvas canvas(1300, 1000);
    for (auto _ : state) {
        RotateSurfaceCamera();
        ShadeSurface();
        DrawSurfaceView(canvas.panel);
        benchmark::DoNotOptimize(canvas.pixels.data());
    }
}

void BM_ShadeSurface(benchmark::State &state) {
    ViewWindow window;
    if (!window.ready) {
        state.SkipWithError("out of memory");
        return;
    }
    for (auto _ : state) {
        ShadeSurface();
        benchmark::DoNotOptimize(SurfaceGrids);
    }
}
} // namespace

BENCHMARK(BM_DrawSurfaceView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotatingViewTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadeSurface)->Unit(benchmark::kMicrosecond);
