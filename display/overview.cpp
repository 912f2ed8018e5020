// The graphic overview panel: board layout, the blue-red colour scale of each
// calculation type, the window outlines, and the windows that follow the
// position being computed.
#include "display/overview.h"
#include "display/draw.h"
#include "display/options.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "platform/runstate.h"
#include <cmath>

// These are set by ChooseWindows on every DrawGraphicOverview call, including when the overview
// bit is off.
int StatsWindowDealer = 0;
int StatsWindowPone = 0;
int SurfaceWindowDealer = 0;
int SurfaceWindowPone = 0;

namespace {
// Eleven blues dark to bright, then eleven reds bright to dark.
PanelColour ScaleColour(int n) {
    // n 0..10 gives blue 0x5F, 0x6F, ... 0xFF; n 11..21 gives red falling from 0xFF back to 0x5F,
    // shifted into the red byte.
    if (n <= 10) return (PanelColour)(0x5F + 16 * n);
    return (PanelColour)(0xFF - 16 * (n - 11)) << 16;
}

// Index into the colour scale from an already-floored bin plus the bump for
// anything above the exact lower bound, kept within 0..21.
int ScaleIndex(double floored, int above) {
    double index = floored + above;
    // The negated comparison also sends NaN to index 0.
    if (!(index >= 0)) return 0; // also NaN
    if (index > 21) return 21;
    return (int)index;
}

int ClampScore(int v, int high) { return v < 0 ? 0 : (v > high ? high : v); }

// One-pixel box around n scores from (row r0, column c0).
void OutlineBlock(const Panel &panel, const BoardLayout &b, int r0, int c0, int n,
                  PanelColour colour) {
    // The box runs one pixel outside the first cell and ends just past the last, so it frames the
    // cells without covering them.
    const int x0 = b.pos[c0] - 1, x1 = b.pos[c0 + n - 1] + b.size[c0 + n - 1];
    const int y0 = b.pos[r0] - 1, y1 = b.pos[r0 + n - 1] + b.size[r0 + n - 1];
    PanelLine(panel, x0, y0, x0, y1, colour); // left
    PanelLine(panel, x0, y0, x1, y0, colour); // top
    PanelLine(panel, x1, y0, x1, y1, colour); // right
    PanelLine(panel, x0, y1, x1, y1, colour); // bottom
}
} // namespace

// Each score takes 3 units, plus 2 per group of five begun and 1 per group of thirty begun. So 1
// gives 6, 5 gives 18, 6 gives 23, and 120 gives 4 + 48 + 360 = 412 of the 415.
int BoardUnits(int k) { return (k + 29) / 30 + 2 * ((k + 4) / 5) + 3 * k; }

void BuildBoardLayout(int width, int height, BoardLayout *layout) {
    // Two pixels are held back from the shorter side so the outlines drawn at pos - 1 stay inside
    // the map.
    const int s = (width < height ? width : height) - 2;
    for (int k = 0; k <= 120; k++)
        layout->pos[k] = (BoardUnits(k) * s) / 415 + 1;
    for (int k = 0; k <= 120; k++) {
        // Multiples of five get a fixed 3 units, so the 2-unit group gap after them stays empty;
        // other scores run up to the next score's first pixel. Score 120 is a multiple of five, so
        // pos[121] is never read.
        int size = k % 5 == 0 ? (3 * s) / 415 : layout->pos[k + 1] - layout->pos[k];
        // On small maps a cell rounded to zero still gets one pixel unless it lies at the right
        // edge.
        if (size == 0 && layout->pos[k] < width - 1) size = 1;
        layout->size[k] = size;
    }
}

PanelColour OverviewColour(int type, double v) {
    switch (type) {
    case 0:
        // Bins are 0.05 wide above 0, and any value above an exact 0 moves up one bin. For
        // example, 0.03 gives floor(0.6) + 1 = 1, and 0.52 gives 10 + 1 = 11, the first red.
        return ScaleColour(ScaleIndex(std::floor(v / 0.05), v != 0));
    case 1:
        // -3 maps to index 0 and each 0.3 above it is one step, so 0 lands near the middle of the
        // scale.
        return ScaleColour(ScaleIndex(std::floor((v + 3.0) / 0.30000000000000004), v != -3.0));
    case 2:
        return ScaleColour(ScaleIndex(std::floor((v + 2.0) / 0.2), v != -2.0));
    default: {
        // Positive values are red and others blue, fading 1.5 per unit from 255: 100 gives red
        // 105, -100 gives blue 105, and 0 gives full blue.
        double channel = v > 0 ? std::floor(255 - 1.5 * v) : std::floor(255 + 1.5 * v);
        int c = !(channel >= 0) ? 0 : (channel > 255 ? 255 : (int)channel);
        return v > 0 ? (PanelColour)c << 16 : (PanelColour)c;
    }
    }
}

void ChooseWindows(int dealer, int pone) {
    // The position is rounded down to a multiple of five, counting from score 1: dealer 37 gives
    // 35, and dealer 0 gives 0 by truncation. The cap of 110 keeps 11 scores inside 0..120, and
    // the surface cap of 100 keeps 21.
    const int r = ClampScore(((dealer - 1) / 5) * 5, 110);
    const int c = ClampScore(((pone - 1) / 5) * 5, 110);
    StatsWindowDealer = r;
    StatsWindowPone = c;
    SurfaceWindowDealer = ClampScore(r - 5, 100);
    SurfaceWindowPone = ClampScore(c - 5, 100);
}

void DrawGraphicOverview(const Panel &whole) {
    Panel panel = whole;
    if (panel.width > panel.height) {
        // A wide panel is narrowed to a centred square, so the map has the same layout for rows
        // and columns.
        panel = SubPanel(whole, (whole.width - whole.height) / 2, 0, whole.height, whole.height);
    }
    const uint32_t options = Header.DisplayOptions;
    const int drawing = (options & kOptionOverview) != 0;
    BoardLayout board;
    if (drawing) {
        BuildBoardLayout(panel.width, panel.height, &board);
        ClearPanel(panel);
        const int type = DariType & 3;
        if (CurrentAccums && EstimateRecords) {
            for (int i = 0; i <= 120; i++)
                for (int j = 0; j <= 120; j++) {
                    const int index = RecordIndex(type, i, j);
                    // Unsampled positions keep the cleared background.
                    if (CurrentAccums[index].count == 0) continue;
                    // Pone score j is the column (x) and dealer score i the row (y).
                    FillPanelRect(panel, board.pos[j], board.pos[i], board.size[j], board.size[i],
                                  OverviewColour(type, EstimateRecords[index].mean));
                }
        }
    }
    // The windows are still chosen without drawing, because the statistics panels and 3-D view
    // read them.
    ChooseWindows(CurrentDealer, CurrentPone);
    if (!drawing) return;
    if (options & kOption3DView)
        OutlineBlock(panel, board, SurfaceWindowDealer, SurfaceWindowPone, 21, 0x808080);
    if (options & (kOptionNumerical | kOptionPrecision))
        OutlineBlock(panel, board, StatsWindowDealer, StatsWindowPone, 11, 0xFFFFFF);
}
