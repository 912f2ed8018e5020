// The drawn tick through the real window at the display's size (run under an
// X server, e.g. Xvfb at 1920 x 1080 with a window manager that maximises):
// the blit alone, a 2-D refresh, a tick of the rotating 3-D view and a plain
// tick (the current-work line), each composed, blitted and presented; the
// status line changes on every tick, as it does after each step.
#include "bench/bench_table.h"
#include "display/frame.h"
#include "display/framebuffer.h"
#include "display/options.h"
#include "platform/window.h"
#include "platform/window_actions.h"
#include "platform/window_system.h"
#include <benchmark/benchmark.h>

namespace {
intptr_t Quiet(void *, uint32_t, uintptr_t, intptr_t) { return 0; }

// The background window, shown maximised, and a FrameBuffer of its size.
void *OpenWindow(benchmark::State &state) {
    static void *window = nullptr;
    if (window) return window;
    char why[300];
    if (!OpenWindowSystem(why, sizeof why)) {
        state.SkipWithError(why);
        return nullptr;
    }
    MainWindowProcedure = Quiet;
    window = CreateProgramWindow(WindowBackground, 0, why, sizeof why);
    if (!window) {
        state.SkipWithError(why);
        return nullptr;
    }
    MainWindow = window;
    ShowPlatformWindow(window, ShowMaximized);
    WindowMessage m;
    for (int i = 0; i < 100; i++)
        WaitWindowMessage(&m, 10); // let the window manager act
    int width = 0, height = 0;
    WindowClientSize(window, &width, &height);
    state.counters["width"] = width;
    state.counters["height"] = height;
    FillTable();
    CreateFrameBuffer(width, height, 0);
    ComposeFrame(2, 0);
    return window;
}

void DrawnTick(benchmark::State &state, int tick, uint32_t options, int compose) {
    void *window = OpenWindow(state);
    if (!window) return;
    Header.DisplayOptions = options;
    int step = 0;
    for (auto _ : state) {
        // Each tick's status line differs from the last, as after a step.
        std::snprintf(StatusLine, sizeof StatusLine,
                      "0.012  D: 87 P: 64  100.000 = 57.14286 +/- 1.96000  %d", ++step);
        if (compose) ComposeFrame(tick, 0);
        void *dc = GetWindowContext(window);
        BlitFrame(dc, 0, 0, FrameImage24());
        ReleaseWindowContext(window, dc);
    }
}

constexpr uint32_t kStill = kDefaultDisplayOptions & ~kOptionRotate;
void BM_WindowBlitOnly(benchmark::State &state) { DrawnTick(state, 3, kStill, 0); }
void BM_WindowTick2DRefresh(benchmark::State &state) {
    DrawnTick(state, 2, kDefaultDisplayOptions, 1);
}
void BM_WindowTickRotating3D(benchmark::State &state) {
    DrawnTick(state, 3, kDefaultDisplayOptions, 1);
}
void BM_WindowTickPlain(benchmark::State &state) { DrawnTick(state, 3, kStill, 1); }
} // namespace

BENCHMARK(BM_WindowBlitOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowTick2DRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowTickRotating3D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowTickPlain)->Unit(benchmark::kMillisecond);
