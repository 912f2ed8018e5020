// The FrameBuffer (a bottom-up 24-bit image of the window's client area,
// optionally followed by its 8-bit copy), the Panel rectangles the drawing
// operations address, and PanelColour.
#pragma once
#include <cstddef>
#include <cstdint>

// 0x00RRGGBB; written to a pixel as blue, green, red.
typedef uint32_t PanelColour;

// A rectangle of 3-byte pixels (blue, green, red). Row y lies at
// origin + y * stride; the stride is negative for a bottom-up image.
struct Panel {
    int32_t width;
    int32_t height;
    int32_t stride;
    uint8_t *origin; // top-left pixel
};

// The image header that precedes the pixels (the BITMAPINFOHEADER layout).
#pragma pack(push, 1)
struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; // positive: bottom-up rows
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);

constexpr size_t kColourTableBytes = 256 * 4; // blue, green, red, 0

extern uint8_t *FrameBuffer; // header, 24-bit pixels, then the optional 8-bit image
extern int FrameWidth;       // 0 when there is no FrameBuffer
extern int FrameHeight;
extern int RowStride;     // bytes per 24-bit row
extern int FrameEightBit; // the allocation holds the 8-bit copy

inline int RowBytes24(int width) { return (width * 3 + 3) & ~3; }
inline int RowBytes8(int width) { return (width + 3) & ~3; }
// Size of the whole allocation for a frame of this size.
size_t FrameBufferBytes(int width, int height, int eightBit);

// Frees any old FrameBuffer and makes a zero-filled (black) one with its
// headers and, with eightBit, the 8-bit header and the ScreenPalette's
// colour table. Result 1 on success; on failure there is no FrameBuffer and
// FrameWidth = FrameHeight = 0, so the next tick tries again.
int CreateFrameBuffer(int width, int height, int eightBit);
void FreeFrameBuffer();

// The Panel covering the whole FrameBuffer (empty without one).
Panel FramePanel();
// A sub-rectangle of a Panel: x columns right, y rows down.
Panel SubPanel(const Panel &panel, int x, int y, int width, int height);

// The 24-bit header, and the 8-bit header (null without the 8-bit copy).
BitmapInfoHeader *FrameImage24();
BitmapInfoHeader *FrameImage8();
// Pixels of the 8-bit image, bottom-up rows of RowBytes8(FrameWidth).
uint8_t *FramePixels8();
// Turns every 24-bit pixel into its palette index in the 8-bit copy.
void ConvertFrameTo8Bit();
