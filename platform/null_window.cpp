// The null window driver: no window system at all. The null handle is never
// visible; tests drive a non-null handle through the NullWindow record.
#include "platform/null_window.h"
#include "platform/window.h"
#include <cstring>

NullWindowState NullWindow;

namespace {
int Visible(void *window) { return window && NullWindow.visible && !NullWindow.minimised; }
void ClientSize(void *window, int *width, int *height) {
    if (!window) return;
    *width = NullWindow.width;
    *height = NullWindow.height;
}
void *GetContext(void *window) { return window; }
void ReleaseContext(void *, void *) {}
int BitsPerPixel(void *) { return NullWindow.bitsPerPixel; }
int Blit(void *dc, int, int, const void *image) {
    if (!dc || !image) return 0;
    NullWindow.blits++;
    NullWindow.lastImage = image;
    int height = 0;
    std::memcpy(&height, (const uint8_t *)image + 8, 4);
    return height < 0 ? -height : height;
}
void DrawIcon(void *dc, int, int, const uint8_t *rgba) {
    if (!dc) return;
    NullWindow.iconDraws++;
    NullWindow.lastIcon = rgba;
}
void Raise(void *window) {
    if (window) NullWindow.raises++;
}
void Pump(uint32_t) {}
} // namespace

const WindowDriver NullWindowDriver = {
    Visible, ClientSize, GetContext, ReleaseContext, BitsPerPixel, Blit, DrawIcon, Raise, Pump};

void ResetNullWindow() { NullWindow = NullWindowState(); }
