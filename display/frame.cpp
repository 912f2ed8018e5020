// The frame composition: the height factor and the panel rectangles, the
// 2-D refresh rule, the 3-D view's redraw and rotation, the black option,
// and the corner icons.
#include "display/frame.h"
#include "display/draw.h"
#include "display/options.h"
#include "display/overview.h"
#include "display/statistics.h"
#include "display/titles.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "platform/images.h"
#include "platform/runstate.h"
#include "view3d/surface.h"
#include <cstdlib>
#include <cstring>

// Both flags are reset at the start of each ComposeFrame, including frames that draw nothing.
int LastFrameRefreshed2D = 0;
int LastFrameDrewView = 0;

namespace {
// The result is truncated toward zero. For example, 1080 x 0.408 = 440.64 gives 440.
inline int Part(int size, double fraction) { return (int)(size * fraction); }

Panel PanelAt(const Panel &frame, const PanelRect &r) {
    return SubPanel(frame, r.x, r.y, r.width, r.height);
}

// The height grid exists and has been built at least once.
int SurfaceGridsBuilt() { return SurfaceGrids && !(SurfaceGrids[0] < -1e29f); }

// Decoded icons are cached per slot. IconTried ensures decoding is attempted only once, even when
// it fails.
uint8_t *IconPixels[2];
int IconTried[2];
} // namespace

// The title factor overrides the current-work factor. For example, title, 3-D view and current
// work in master mode give 0.9 - 0.05 = 0.85.
double HeightFactor(uint32_t options, int masterMode) {
    double k = 1.0;
    if (options & kOptionCurrentWork) k = kCurrentWorkFactor;
    if (options & kOptionTitle) k = kTitleFactor;
    if ((options & kOption3DView) && (options & kOptionCurrentWork) && masterMode)
        k = k - kMasterViewCut;
    return k;
}

// If none of the other three panels is on, a panel takes the full rectangle; otherwise it sits in
// the left column. The view starts after that column when any 2-D panel is on. At 1920 pixels the
// column is 625 wide.
void ComputeFrameLayout(int w, int h, uint32_t options, int masterMode, FrameLayout *layout) {
    layout->heightFactor = HeightFactor(options, masterMode);
    layout->fullRows = Part(h, layout->heightFactor);
    const PanelRect full = {0, 0, w, layout->fullRows};
    const int column = Part(w, kLeftColumn);
    layout->overview = (options & (kOptionNumerical | kOptionPrecision | kOption3DView))
                           ? PanelRect{0, 0, column, Part(h, kOverviewRows)}
                           : full;
    layout->numerical = (options & (kOptionOverview | kOptionPrecision | kOption3DView))
                            ? PanelRect{0, Part(h, kOverviewRows), column, Part(h, kStatisticsRows)}
                            : full;
    layout->precision = (options & (kOptionOverview | kOptionNumerical | kOption3DView))
                            ? PanelRect{0, Part(h, kPrecisionTop), column, Part(h, kStatisticsRows)}
                            : full;
    const int xoff =
        (options & (kOptionOverview | kOptionNumerical | kOptionPrecision)) ? column : 0;
    layout->view = PanelRect{xoff, 0, w - xoff, layout->fullRows};
}

void ComposeFrame(int tickCounter, int reallocated) {
    LastFrameRefreshed2D = 0;
    LastFrameDrewView = 0;
    if (!FrameBuffer) return;
    const uint32_t options = Header.DisplayOptions;
    // With the black option on, the frame is left undrawn.
    if (options & kOptionBlack) return; // the zero-filled frame stays black

    const Panel frame = FramePanel();
    FrameLayout layout;
    ComputeFrameLayout(FrameWidth, FrameHeight, options, MasterMode, &layout);
    BeginTextContext();

    // Ticks 2, 102, 202 and so on refresh, as does a reallocated frame once the status line is
    // non-empty.
    const int refresh = tickCounter % 100 == 2 || (reallocated && StatusLine[0] != 0);
    int drawView = 0;
    if (refresh) {
        LastFrameRefreshed2D = 1;
        DrawGraphicOverview(PanelAt(frame, layout.overview));
        if (options & kOptionNumerical)
            DrawStatisticsPanel(PanelAt(frame, layout.numerical), kNumericalMode);
        if (options & kOptionPrecision)
            DrawStatisticsPanel(PanelAt(frame, layout.precision), kPrecisionMode);
        if (options & kOptionTitle) DrawTitlePanel(frame);
        if (options & kOption3DView) {
            BuildSurfaceGrids();
            drawView = 1;
        }
    } else if ((options & kOption3DView) && (options & kOptionRotate) && SurfaceGridsBuilt()) {
        // Between refreshes a rotating view is redrawn whenever its grid has
        // been built, whatever the height of its first vertex.
        drawView = 1;
    }
    // No view is drawn, even on a refresh, while the grid is missing or its first value is still
    // below -1e29.
    if (!SurfaceGridsBuilt()) drawView = 0;
    if (drawView) {
        ShadeSurface();
        DrawSurfaceView(PanelAt(frame, layout.view));
        LastFrameDrewView = 1;
    }
    // While rotation is on, the camera advances every tick, whether or not the view was drawn.
    if ((options & kOption3DView) && (options & kOptionRotate)) RotateSurfaceCamera();

    // The remaining-work panel is drawn only on frames that drew the view in master mode. The
    // current-work panel comes last, over everything else.
    if (drawView && (options & kOptionCurrentWork) && MasterMode) DrawRemainingWorkPanel(frame);
    if (options & kOptionCurrentWork) DrawCurrentWorkPanel(frame);
    EndTextContext();
}

int CornerIconDue(int advance, int tickCounter) {
    // With advance 1, an icon is due only on ticks 1, 6, 11 and so on. The icon alternates every
    // five ticks: tick 1 gives 101, 6 gives 102 and 11 gives 101. Other advance values give an
    // icon every tick.
    if (advance == 1 && tickCounter % 5 != 1) return 0;
    return 101 + ((tickCounter / 5) & 1);
}

const uint8_t *CornerIconPixels(int icon) {
    if (icon != 101 && icon != 102) return nullptr;
    const int slot = icon - 101;
    if (!IconTried[slot]) {
        IconTried[slot] = 1;
        size_t size = 0;
        const uint8_t *png = EmbeddedResource(icon == 101 ? "icon101.png" : "icon102.png", &size);
        uint8_t *rgba = nullptr;
        int w = 0, h = 0;
        // A decoded image that is not 64 x 64 is freed, and its slot stays null.
        if (png && DecodePngRgba(png, size, &rgba, &w, &h)) {
            if (w == 64 && h == 64)
                IconPixels[slot] = rgba;
            else
                std::free(rgba);
        }
    }
    return IconPixels[slot];
}

void DrawCornerIcon(const Panel &panel, int icon) {
    const uint8_t *rgba = CornerIconPixels(icon);
    if (!rgba) return;
    for (int y = 0; y < 64 && y < panel.height; y++) {
        uint8_t *p = panel.origin + (ptrdiff_t)y * panel.stride;
        for (int x = 0; x < 64 && x < panel.width; x++, p += 3) {
            const uint8_t *s = rgba + (y * 64 + x) * 4;
            const int a = s[3];
            // The RGBA source is blended into the blue-green-red panel with rounding. Alpha 255
            // copies the source, and alpha 0 leaves the pixel unchanged.
            p[0] = (uint8_t)((s[2] * a + p[0] * (255 - a) + 127) / 255);
            p[1] = (uint8_t)((s[1] * a + p[1] * (255 - a) + 127) / 255);
            p[2] = (uint8_t)((s[0] * a + p[2] * (255 - a) + 127) / 255);
        }
    }
}
