// The drawing toolkit: fills, 16.16 fixed-point lines, the text context with
// its scratch coverage area, scaled fonts and haloed, blended text.
#include "display/draw.h"
#include "engine/memblocks.h"
#include <cstdlib>
#include <cstring>

namespace {
// Every template shares these fields and differs only in its nominal height.
constexpr LogFont MakeTemplate(int32_t height) {
    return LogFont{height, 0, 0, 0, 400, 0, 0, 0, 0, 3, 2, 1, 0x22, {'A', 'r', 'i', 'a', 'l'}};
}
} // namespace

// Each template pairs a nominal height with the panel height it suits. For example, -10 for 260
// rows becomes -20 on a 520-row panel.
const FontTemplate StatisticsFontTemplate = {MakeTemplate(-10), 260};
const FontTemplate TitleFontTemplate = {MakeTemplate(-18), 600};
const FontTemplate CurrentWorkFontTemplate = {MakeTemplate(-18), 600};

// The width starts as a multiple of 4, and GrowScratch keeps it one.
int ScratchWidth = 4;
int ScratchHeight = 1;
uint8_t *ScratchCoverage = nullptr;
int FontCreations = 0;

namespace {
// PanelText draws only while this is set, between BeginTextContext and EndTextContext.
int TextContextOpen = 0;

// The current font, the LOGFONT it was made from and the source that made it.
void *CurrentFont = nullptr;
const TextSource *CurrentFontSource = nullptr;
LogFont CurrentLogFont;
// This is set once a font has been made from CurrentLogFont, and cleared by DropFont.
int CurrentLogFontValid = 0;

// Blend tables for one (foreground, background) pair; the first text builds
// them, as no colour has bits above 23.
uint8_t BlendRed[256], BlendGreen[256], BlendBlue[256];
// No 24-bit colour equals this starting value, so the first PanelText always builds the tables.
PanelColour BlendForeground = 0xFFFFFFFFu;
PanelColour BlendBackground = 0xFFFFFFFFu;

// Entry i is fg*i/255 + bg*(255-i)/255 for each channel, with each term truncated. Entry 255 gives
// the foreground, 0 the background, and 1 nearly the background (the halo). For example, with red
// 200 over 100 at i=128, the result is 100+49=149. Two truncated terms never exceed 255.
void BuildBlendTables(PanelColour fg, PanelColour bg) {
    const int fr = (fg >> 16) & 0xFF, fgn = (fg >> 8) & 0xFF, fb = fg & 0xFF;
    const int br = (bg >> 16) & 0xFF, bgn = (bg >> 8) & 0xFF, bb = bg & 0xFF;
    for (int i = 0; i < 256; i++) {
        BlendRed[i] = (uint8_t)((fr * i) / 255 + ((255 - i) * br) / 255);
        BlendGreen[i] = (uint8_t)((fgn * i) / 255 + ((255 - i) * bgn) / 255);
        BlendBlue[i] = (uint8_t)((fb * i) / 255 + ((255 - i) * bb) / 255);
    }
    BlendForeground = fg;
    BlendBackground = bg;
}

void DropScratch() {
    if (ScratchCoverage) FreeBlock(ScratchCoverage);
    ScratchCoverage = nullptr;
}

// Grows the scratch area to at least w x h; sizes only grow within a frame.
int GrowScratch(int w, int h) {
    // The area never shrinks here. A width of 13 is rounded up to 16. Reallocating discards the
    // old contents. On failure the larger sizes are kept, ScratchCoverage is null and 0 is
    // returned.
    if (ScratchWidth >= w && ScratchHeight >= h) return 1;
    if (ScratchWidth < w) ScratchWidth = (w + 3) & ~3;
    if (ScratchHeight < h) ScratchHeight = h;
    DropScratch();
    ScratchCoverage = (uint8_t *)AllocBlock((size_t)ScratchWidth * ScratchHeight);
    return ScratchCoverage != nullptr;
}

void DropFont() {
    // The font is deleted through the source that created it, even if ActiveTextSource has changed
    // since.
    if (CurrentFont && CurrentFontSource) CurrentFontSource->deleteFont(CurrentFont);
    CurrentFont = nullptr;
    CurrentFontSource = nullptr;
    CurrentLogFontValid = 0;
}

inline void PutPixel(const Panel &panel, int x, int y, PanelColour colour) {
    // Pixels are 3 bytes, stored blue, green, red. Nothing is bounds-checked here, so callers must
    // pass points inside the Panel.
    uint8_t *p = panel.origin + (ptrdiff_t)y * panel.stride + (ptrdiff_t)x * 3;
    p[0] = (uint8_t)colour;
    p[1] = (uint8_t)(colour >> 8);
    p[2] = (uint8_t)(colour >> 16);
}

// Longest text extent the toolkit will rasterise in either direction.
constexpr int kMaxTextExtent = 32768;
} // namespace

// Black and white have three equal bytes, so memset fills them. Other colours are written one
// pixel at a time in blue, green, red order.
void PanelFill(uint8_t *pixel, PanelColour colour, int count) {
    if (count <= 0) return;
    if (colour == 0 || colour == 0xFFFFFF) {
        std::memset(pixel, colour ? 0xFF : 0, (size_t)count * 3);
        return;
    }
    const uint8_t b = (uint8_t)colour, g = (uint8_t)(colour >> 8), r = (uint8_t)(colour >> 16);
    for (int i = 0; i < count; i++, pixel += 3) {
        pixel[0] = b;
        pixel[1] = g;
        pixel[2] = r;
    }
}

void FillPanelRect(const Panel &panel, int x, int y, int width, int height, PanelColour colour) {
    // The start is clamped to 0 and the exclusive end to the Panel size. The end is summed in 64
    // bits so x + width cannot overflow. For example, x=-5 and width 10 on a 3-wide panel cover
    // columns 0..2.
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int64_t x1 = (int64_t)x + width, y1 = (int64_t)y + height; // exclusive
    if (x1 > panel.width) x1 = panel.width;
    if (y1 > panel.height) y1 = panel.height;
    if (x0 >= x1 || y0 >= y1) return;
    for (int row = y0; row < y1; row++)
        PanelFill(panel.origin + (ptrdiff_t)row * panel.stride + (ptrdiff_t)x0 * 3, colour,
                  (int)(x1 - x0));
}

void ClearPanel(const Panel &panel) {
    for (int row = 0; row < panel.height; row++)
        PanelFill(panel.origin + (ptrdiff_t)row * panel.stride, 0, panel.width);
}

void PanelLine(const Panel &panel, int x0, int y0, int x1, int y1, PanelColour colour) {
    // A zero-length line draws nothing, not even its single point.
    if (x0 == x1 && y0 == y1) return;
    if (y0 == y1) {
        if (y0 < 0 || y0 >= panel.height) return;
        int a = x0 < x1 ? x0 : x1, b = x0 < x1 ? x1 : x0;
        if (a < 0) a = 0;
        if (b > panel.width - 1) b = panel.width - 1;
        if (a > b) return;
        PanelFill(panel.origin + (ptrdiff_t)y0 * panel.stride + (ptrdiff_t)a * 3, colour,
                  b - a + 1);
        return;
    }
    if (x0 == x1) {
        if (x0 < 0 || x0 >= panel.width) return;
        int a = y0 < y1 ? y0 : y1, b = y0 < y1 ? y1 : y0;
        if (a < 0) a = 0;
        if (b > panel.height - 1) b = panel.height - 1;
        for (int y = a; y <= b; y++)
            PutPixel(panel, x0, y, colour);
        return;
    }
    // Fixed point in 64 bits, so far-away end points cannot overflow.
    const int64_t dx = (int64_t)x1 - x0, dy = (int64_t)y1 - y0;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    // A line spanning more than 10000 pixels in either direction is dropped entirely.
    if (adx > 10000 || ady > 10000) return;
    // For x-major lines, the code steps one column at a time and adds the 16.16 slope to y. The
    // half-pixel start makes >>16 round. For example, (0,0) to (4,2) has step 0x8000, and y 0.5,
    // 1.0, 1.5, 2.0, 2.5 gives rows 0, 1, 1, 2, 2.
    if (ady < adx) {
        int64_t xa = x0, ya = y0, xb = x1;
        if (xa > xb) {
            xa = x1;
            ya = y1;
            xb = x0;
        }
        const int64_t step = (dy * 65536) / dx;
        int64_t y = ya * 65536 + 0x8000;
        // Columns left of the panel are skipped by advancing y the same number of steps, so the
        // clipped line keeps its slope.
        if (xa < 0) {
            y += step * -xa;
            xa = 0;
        }
        // Columns are clipped at the loop bound; rows are checked pixel by pixel.
        const int64_t end = xb < panel.width - 1 ? xb : panel.width - 1;
        const int64_t limit = (int64_t)panel.height * 65536;
        for (int64_t x = xa; x <= end; x++, y += step)
            if (y >= 0 && y < limit) PutPixel(panel, (int)x, (int)(y >> 16), colour);
    } else {
        // The y-major case mirrors the x-major one, stepping one row at a time and advancing x.
        int64_t ya = y0, xa = x0, yb = y1;
        if (ya > yb) {
            ya = y1;
            xa = x1;
            yb = y0;
        }
        const int64_t step = (dx * 65536) / dy;
        int64_t x = xa * 65536 + 0x8000;
        if (ya < 0) {
            x += step * -ya;
            ya = 0;
        }
        const int64_t end = yb < panel.height - 1 ? yb : panel.height - 1;
        const int64_t limit = (int64_t)panel.width * 65536;
        for (int64_t y = ya; y <= end; y++, x += step)
            if (x >= 0 && x < limit) PutPixel(panel, (int)(x >> 16), (int)y, colour);
    }
}

// Heights are truncated toward zero. For example, -10 for 260 rows on a 300-row panel is -11.54,
// which becomes -11.
int ScaledFontHeight(const FontTemplate &tpl, int panelHeight) {
    return (int)((double)panelHeight / tpl.referenceHeight * tpl.font.lfHeight);
}

void SelectPanelFont(const FontTemplate &tpl, int panelHeight) {
    LogFont font = tpl.font;
    font.lfHeight = ScaledFontHeight(tpl, panelHeight);
    // A new font is made only when the source changes or the scaled LogFont differs byte for byte.
    if (CurrentLogFontValid && CurrentFontSource == ActiveTextSource &&
        std::memcmp(&font, &CurrentLogFont, sizeof font) == 0)
        return;
    DropFont();
    // If this returns null, CurrentFont stays null and PanelText draws nothing.
    CurrentFont = ActiveTextSource->createFont(&font);
    CurrentFontSource = ActiveTextSource;
    CurrentLogFont = font;
    CurrentLogFontValid = 1;
    FontCreations++;
}

void BeginTextContext() {
    // The scratch area is capped at 320 x 60 on each frame, so one large text does not keep a big
    // area for later frames. If the allocation fails, PanelText returns without drawing.
    if (ScratchWidth > 320) ScratchWidth = 320;
    if (ScratchHeight > 60) ScratchHeight = 60;
    DropScratch();
    ScratchCoverage = (uint8_t *)AllocBlock((size_t)ScratchWidth * ScratchHeight);
    TextContextOpen = 1;
}

void EndTextContext() {
    // The font is kept: the next frame makes one only for a different LOGFONT.
    DropScratch();
    TextContextOpen = 0;
}

void PanelText(const Panel &panel, int x, int y, const char *text, PanelColour foreground,
               PanelColour background, int alignment) {
    // Nothing is drawn outside the text context, and empty or null text is ignored.
    if (!TextContextOpen || !ScratchCoverage || !text || !*text) return;
    // The tables are rebuilt only when the colour pair changes.
    if (foreground != BlendForeground || background != BlendBackground)
        BuildBlendTables(foreground, background);
    if (!CurrentFont || CurrentFontSource != ActiveTextSource) return;

    int wt = 0, ht = 0;
    ActiveTextSource->measure(CurrentFont, text, &wt, &ht);
    if (wt <= 0 || ht <= 0) return;
    if (wt > kMaxTextExtent) wt = kMaxTextExtent;
    if (ht > kMaxTextExtent) ht = kMaxTextExtent;
    // If growth fails, this text is skipped; ScratchCoverage stays null until the next
    // BeginTextContext.
    if (!GrowScratch(wt, ht)) return;
    ActiveTextSource->render(CurrentFont, text, ScratchCoverage, ScratchWidth, wt, ht);

    // Coverage to mask: strong pixels also mark their eight neighbours with 1,
    // which blends to (nearly) the background colour: the halo.
    const int w2 = wt + 2, h2 = ht + 2;
    // The mask is the coverage offset by one pixel on every side, so the halo of edge pixels still
    // fits.
    uint8_t *mask = (uint8_t *)std::calloc((size_t)w2 * h2, 1);
    if (!mask) return;
    for (int r = 0; r < ht; r++) {
        const uint8_t *src = ScratchCoverage + (size_t)r * ScratchWidth;
        for (int c = 0; c < wt; c++) {
            const uint8_t s = src[c];
            uint8_t *cell = mask + (size_t)(r + 1) * w2 + (c + 1);
            // Coverage of 0xE0 or more counts as strong. A neighbour later in scan order is
            // overwritten by its own nonzero coverage. An earlier one keeps its low bit set, a
            // difference of at most one level.
            if (s >= 0xE0) {
                *cell = s;
                cell[-w2 - 1] |= 1;
                cell[-w2] |= 1;
                cell[-w2 + 1] |= 1;
                cell[-1] |= 1;
                cell[1] |= 1;
                cell[w2 - 1] |= 1;
                cell[w2] |= 1;
                cell[w2 + 1] |= 1;
            } else if (s != 0) {
                *cell = s;
            }
        }
    }

    // Aligned in 64 bits: points far outside the Panel cannot overflow.
    int64_t left = x, top = y;
    // The low two bits choose the horizontal alignment and bits 4 and 5 the vertical. For example,
    // a centred box with x=100 and w2=20 gets left=90.
    if ((alignment & 3) == kAlignCentre)
        left -= w2 / 2;
    else if ((alignment & 3) == kAlignRight)
        left -= w2;
    if ((alignment & 0x30) == kAlignMiddle)
        top -= h2 / 2;
    else if ((alignment & 0x30) == kAlignBottom)
        top -= h2;

    // Only the rows and columns that land inside the Panel.
    const int64_t r0 = top < 0 ? -top : 0, c0 = left < 0 ? -left : 0;
    const int64_t r1 = panel.height - top < h2 ? panel.height - top : h2;
    const int64_t c1 = panel.width - left < w2 ? panel.width - left : w2;
    for (int64_t r = r0; r < r1; r++) {
        const uint8_t *m = mask + r * w2;
        uint8_t *p = panel.origin + (ptrdiff_t)(top + r) * panel.stride;
        for (int64_t c = c0; c < c1; c++) {
            const uint8_t v = m[c];
            if (!v) continue;
            uint8_t *px = p + (ptrdiff_t)(left + c) * 3;
            px[0] = BlendBlue[v];
            px[1] = BlendGreen[v];
            px[2] = BlendRed[v];
        }
    }
    // The mask is allocated and freed on every call.
    std::free(mask);
}
