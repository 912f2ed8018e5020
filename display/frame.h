// The frame composition: where each panel goes (FrameLayout), when the 2-D
// panels are redrawn, the 3-D view's place in the tick, and corner-icon mode.
#pragma once
#include "display/framebuffer.h"
#include <cstdint>

// The fractions of the frame. Four of them sit one unit in the last place
// above the nearest double.
constexpr double kCurrentWorkFactor = 0.9500000000000001;
constexpr double kTitleFactor = 0.9;
constexpr double kMasterViewCut = 0.05;
constexpr double kLeftColumn = 0.32600000000000007;
constexpr double kOverviewRows = 0.40800000000000003;
constexpr double kStatisticsRows = 0.296;
constexpr double kPrecisionTop = 0.7040000000000001;

struct PanelRect {
    int x, y, width, height;
};

struct FrameLayout {
    double heightFactor; // share of the height the full-height panels use
    int fullRows;        // trunc(H x heightFactor)
    PanelRect overview;
    PanelRect numerical;
    PanelRect precision;
    PanelRect view; // the 3-D view
};

double HeightFactor(uint32_t options, int masterMode);
void ComputeFrameLayout(int width, int height, uint32_t options, int masterMode,
                        FrameLayout *layout);

// Composes one frame into the FrameBuffer from Header.DisplayOptions,
// MasterMode, DariType and the table. The 2-D panels are redrawn when
// tickCounter % 100 = 2, or when this tick re-made the FrameBuffer
// (reallocated) and a step has written the StatusLine. The caller converts
// to 8 bits and blits afterwards.
void ComposeFrame(int tickCounter, int reallocated);
// What the last ComposeFrame did (for tests and benchmarks).
extern int LastFrameRefreshed2D;
extern int LastFrameDrewView;

// Corner-icon mode: the icon to draw on this tick (101 or 102), or 0 when
// none is due (advance 1 and tickCounter % 5 not 1).
int CornerIconDue(int advance, int tickCounter);
// The 64 x 64 RGBA pixels of icon 101 or 102, decoded on first use and
// kept; null when the icon cannot be had.
const uint8_t *CornerIconPixels(int icon);
// Draws the icon over the Panel's top-left 64 x 64 pixels, blending by its
// alpha.
void DrawCornerIcon(const Panel &panel, int icon);
