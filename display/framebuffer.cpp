// The FrameBuffer allocation with its 24-bit and 8-bit headers, Panels over
// it, and the conversion of the 24-bit image into its 8-bit copy.
#include "display/framebuffer.h"
#include "display/palette.h"
#include "engine/memblocks.h"
#include <cstring>

// The allocation is laid out as a 40-byte 24-bit header, then bottom-up 24-bit rows of RowStride
// bytes. When FrameEightBit is set, it continues with a 40-byte 8-bit header, the 1,024-byte
// colour table and bottom-up 8-bit rows of RowBytes8(FrameWidth) bytes.
uint8_t *FrameBuffer = nullptr;
int FrameWidth = 0;
int FrameHeight = 0;
int RowStride = 0;
int FrameEightBit = 0;

namespace {
// The header is zeroed first, so compression, resolution and colour-count fields stay 0; 40 is the
// packed size the header asserts.
void FillHeader(BitmapInfoHeader *h, int width, int height, int bits, uint32_t imageBytes) {
    std::memset(h, 0, sizeof *h);
    h->biSize = 40;
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = (uint16_t)bits;
    h->biSizeImage = imageBytes;
}

// Rows are padded to a multiple of four bytes: width 5 gives 15 bytes, rounded to 16.
size_t Image24Bytes(int width, int height) { return (size_t)RowBytes24(width) * height; }
} // namespace

size_t FrameBufferBytes(int width, int height, int eightBit) {
    size_t bytes = Image24Bytes(width, height) + 40;
    // For example, 10 x 2 pixels with eightBit: 24-bit rows of 32 bytes give 64 + 40 = 104 bytes;
    // 8-bit rows of 12 bytes give 24 + 40 + 1024 = 1088 more, 1192 in all.
    if (eightBit) bytes += (size_t)RowBytes8(width) * height + 40 + kColourTableBytes;
    return bytes;
}

void FreeFrameBuffer() {
    if (FrameBuffer) FreeBlock(FrameBuffer);
    FrameBuffer = nullptr;
    FrameWidth = FrameHeight = RowStride = 0;
    FrameEightBit = 0;
}

int CreateFrameBuffer(int width, int height, int eightBit) {
    // Freeing first means any early return leaves no FrameBuffer and all sizes 0.
    FreeFrameBuffer();
    if (width <= 0 || height <= 0) return 0;
    uint8_t *block = (uint8_t *)AllocBlock(FrameBufferBytes(width, height, eightBit));
    if (!block) return 0;
    FrameBuffer = block;
    FrameWidth = width;
    FrameHeight = height;
    RowStride = RowBytes24(width);
    FrameEightBit = eightBit ? 1 : 0;
    FillHeader(FrameImage24(), width, height, 24, (uint32_t)Image24Bytes(width, height));
    if (FrameEightBit) {
        FillHeader(FrameImage8(), width, height, 8, (uint32_t)((size_t)RowBytes8(width) * height));
        // The table sits right after the 8-bit header. Its entries are blue, green, red, 0, while
        // InversePalette holds red, green, blue, hence the crossed indices below.
        uint8_t *table = (uint8_t *)FrameImage8() + 40;
        for (int i = 0; i < 256; i++) {
            table[4 * i + 0] = InversePalette[3 * i + 2];
            table[4 * i + 1] = InversePalette[3 * i + 1];
            table[4 * i + 2] = InversePalette[3 * i + 0];
            table[4 * i + 3] = 0;
        }
    }
    return 1;
}

Panel FramePanel() {
    if (!FrameBuffer) return Panel{0, 0, 0, nullptr};
    // Rows are bottom-up, so the top row is the last one in memory and the Panel steps back by
    // RowStride. With height 3 and stride 32, origin is FrameBuffer + 40 + 64.
    uint8_t *top = FrameBuffer + 40 + (size_t)(FrameHeight - 1) * RowStride;
    return Panel{FrameWidth, FrameHeight, -RowStride, top};
}

Panel SubPanel(const Panel &panel, int x, int y, int width, int height) {
    // There is no clipping; x moves 3 bytes per pixel, and y moves by the parent's stride, so a
    // row lower on screen is reached on bottom-up images too.
    return Panel{width, height, panel.stride,
                 panel.origin + (ptrdiff_t)x * 3 + (ptrdiff_t)y * panel.stride};
}

BitmapInfoHeader *FrameImage24() { return (BitmapInfoHeader *)FrameBuffer; }

BitmapInfoHeader *FrameImage8() {
    if (!FrameBuffer || !FrameEightBit) return nullptr;
    return (BitmapInfoHeader *)(FrameBuffer + 40 + Image24Bytes(FrameWidth, FrameHeight));
}

uint8_t *FramePixels8() {
    BitmapInfoHeader *h = FrameImage8();
    // The pixels follow the 8-bit header and the 1,024-byte colour table.
    return h ? (uint8_t *)h + 40 + kColourTableBytes : nullptr;
}

void ConvertFrameTo8Bit() {
    uint8_t *out = FramePixels8();
    if (!out || !InverseColourTable) return;
    const int outStride = RowBytes8(FrameWidth);
    for (int row = 0; row < FrameHeight; row++) {
        // Both images are bottom-up, so walking memory rows in order pairs each 24-bit row with
        // the 8-bit row of the same picture row.
        const uint8_t *src = FrameBuffer + 40 + (size_t)row * RowStride;
        uint8_t *dst = out + (size_t)row * outStride;
        for (int x = 0; x < FrameWidth; x++, src += 3) {
            const int blue = src[0], green = src[1], red = src[2];
            // This is the same cell as ColourCell: (red >> 3) * 2048 + (green >> 2) * 32 + (blue
            // >> 3). White (255, 255, 255) gives 0xF800 + 0x7E0 + 31 = 65535, the last cell.
            dst[x] = InverseColourTable[((red & 0xF8) << 8) + ((green & 0xFC) << 3) + (blue >> 3)];
        }
    }
}
