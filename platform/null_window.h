// What the null window driver shows a test: a window that can be made
// visible, minimised and resized by hand, and counts of what was drawn.
#pragma once
#include <cstdint>

struct NullWindowState {
    int visible = 0;
    int minimised = 0;
    int width = 0, height = 0;
    int bitsPerPixel = 24;
    int blits = 0;
    int iconDraws = 0;
    int raises = 0;
    const void *lastImage = nullptr;
    const uint8_t *lastIcon = nullptr;
};
extern NullWindowState NullWindow;
void ResetNullWindow();
