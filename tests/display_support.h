// Shared display test fixtures: a pixel buffer with a Panel inside a guard
// border, and a text source whose glyphs are plain blocks.
#pragma once
#include "display/framebuffer.h"
#include "platform/text.h"
#include <cstdint>
#include <cstring>
#include <vector>

// A Panel of w x h pixels inside a buffer with `guard` extra pixels on every
// side, all filled with `fill`. Rows run top-down (positive stride) unless
// bottomUp is set.
struct PixelBuffer {
    int w, h, guard, rowBytes;
    std::vector<uint8_t> bytes;
    Panel panel;
    PixelBuffer(int width, int height, PanelColour fill = 0, int guardPixels = 4,
                bool bottomUp = false)
        : w(width), h(height), guard(guardPixels) {
        rowBytes = (w + 2 * guard) * 3;
        bytes.resize((size_t)rowBytes * (h + 2 * guard));
        for (size_t i = 0; i < bytes.size(); i += 3) {
            bytes[i] = (uint8_t)fill;
            bytes[i + 1] = (uint8_t)(fill >> 8);
            bytes[i + 2] = (uint8_t)(fill >> 16);
        }
        panel.width = w;
        panel.height = h;
        if (bottomUp) {
            panel.stride = -rowBytes;
            panel.origin = bytes.data() + (size_t)(h + guard - 1) * rowBytes + guard * 3;
        } else {
            panel.stride = rowBytes;
            panel.origin = bytes.data() + (size_t)guard * rowBytes + guard * 3;
        }
    }
    // Colour at (x, y) of the panel; the guard border is reachable with
    // coordinates from -guard to w + guard - 1.
    PanelColour At(int x, int y) const {
        const uint8_t *p = panel.origin + (ptrdiff_t)y * panel.stride + (ptrdiff_t)x * 3;
        return (PanelColour)p[0] | (PanelColour)p[1] << 8 | (PanelColour)p[2] << 16;
    }
    // Number of pixels, guard included, whose colour is not `colour`.
    int CountNot(PanelColour colour) const {
        int n = 0;
        for (int y = -guard; y < h + guard; y++)
            for (int x = -guard; x < w + guard; x++)
                n += At(x, y) != colour;
        return n;
    }
};

// Block glyphs, 3 x 4 pixels per character: 'b' half coverage (0x80), a
// blank none, anything else full; '\n' breaks lines.
namespace blocktext {
inline int FontsMade = 0;
inline void *Create(const LogFont *) {
    FontsMade++;
    return (void *)&FontsMade;
}
inline void Delete(void *) {}
inline void Measure(void *, const char *text, int *width, int *height) {
    int longest = 0, current = 0, lines = 1;
    for (const char *p = text; *p; p++) {
        if (*p == '\n') {
            lines++;
            current = 0;
            continue;
        }
        if (++current > longest) longest = current;
    }
    *width = 3 * longest;
    *height = 4 * lines;
}
inline void Render(void *, const char *text, uint8_t *coverage, int stride, int width, int height) {
    for (int r = 0; r < height; r++)
        std::memset(coverage + (size_t)r * stride, 0, width);
    int line = 0, column = 0;
    for (const char *p = text; *p; p++) {
        if (*p == '\n') {
            line++;
            column = 0;
            continue;
        }
        const uint8_t v = *p == ' ' ? 0 : (*p == 'b' ? 0x80 : 0xFF);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 3; c++) {
                const int x = 3 * column + c, y = 4 * line + r;
                if (x < width && y < height) coverage[(size_t)y * stride + x] = v;
            }
        column++;
    }
}
inline const TextSource Source = {Create, Delete, Measure, Render};
} // namespace blocktext

// Switches the display to the block glyphs for the life of the object.
struct BlockTextScope {
    const TextSource *saved;
    BlockTextScope() : saved(ActiveTextSource) { ActiveTextSource = &blocktext::Source; }
    ~BlockTextScope() { ActiveTextSource = saved; }
};
