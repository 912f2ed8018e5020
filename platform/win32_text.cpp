// Text rasterising on Windows through GDI: the LOGFONT is the system's own
// ("Arial" is there), the text is drawn white on black with DrawTextA into
// a 32-bit DIB section, and its green channel is the coverage.
#include "platform/text.h"
#include <windows.h>
#include <cstring>

// CreateGdiFont copies a LogFont byte for byte into a LOGFONTA, which only holds if the two have
// the same size.
static_assert(sizeof(LogFont) == sizeof(LOGFONTA));

namespace {
// The font stays selected into its own memory DC for the object's lifetime, so measuring and
// drawing need no per-call selection.
struct GdiFont {
    HFONT font;
    HDC dc; // a memory DC with the font selected
};

void *CreateGdiFont(const LogFont *font) {
    LOGFONTA lf;
    std::memcpy(&lf, font, sizeof lf);
    HFONT f = CreateFontIndirectA(&lf);
    if (!f) return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
        DeleteObject(f);
        return nullptr;
    }
    SelectObject(dc, f);
    return new GdiFont{f, dc};
}

void DeleteGdiFont(void *font) {
    GdiFont *g = (GdiFont *)font;
    if (!g) return;
    // The DC is deleted before the font so the font is no longer selected anywhere when it is
    // destroyed.
    DeleteDC(g->dc);
    DeleteObject(g->font);
    delete g;
}

void Measure(void *font, const char *text, int *width, int *height) {
    GdiFont *g = (GdiFont *)font;
    RECT r = {0, 0, 0, 0};
    // With DT_CALCRECT the empty rectangle is grown to the text's extent and nothing is drawn;
    // DT_NOPREFIX keeps "&" as a literal character, the same as in Render.
    DrawTextA(g->dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_LEFT | DT_TOP);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

void Render(void *font, const char *text, uint8_t *coverage, int stride, int width, int height) {
    // The coverage rows are cleared first, so every early return below leaves fully transparent
    // coverage rather than stale bytes.
    for (int y = 0; y < height; y++)
        std::memset(coverage + (size_t)y * stride, 0, (size_t)width);
    if (width <= 0 || height <= 0) return;
    GdiFont *g = (GdiFont *)font;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height; // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(g->dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return;
    HGDIOBJ old = SelectObject(g->dc, bitmap);
    // The DIB holds width*height 32-bit BGRA pixels; zeroing it gives the black background the
    // white text is drawn on.
    std::memset(bits, 0, (size_t)width * height * 4);
    SetTextColor(g->dc, RGB(255, 255, 255));
    SetBkMode(g->dc, TRANSPARENT);
    RECT r = {0, 0, width, height};
    DrawTextA(g->dc, text, -1, &r, DT_NOPREFIX | DT_LEFT | DT_TOP | DT_NOCLIP);
    // GDI may batch drawing calls; the flush makes sure the text is in the bits before they are
    // read.
    GdiFlush();
    const uint8_t *p = (const uint8_t *)bits;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            coverage[(size_t)y * stride + x] = p[((size_t)y * width + x) * 4 + 1];
    SelectObject(g->dc, old);
    DeleteObject(bitmap);
}
} // namespace

// The entries must follow the member order of TextSource: create, delete, measure, render.
const TextSource GdiText = {CreateGdiFont, DeleteGdiFont, Measure, Render};
const TextSource *ActiveTextSource = &GdiText;
