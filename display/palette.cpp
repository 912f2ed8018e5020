// Builds the ScreenPalette (colour cube, grey ramp, sixteen fixed colours) and
// its InverseColourTable by simultaneous box growth in 5-6-5 space.
#include "display/palette.h"
#include "engine/memblocks.h"
#include "platform/window.h"
#include <cstring>

// 179 cube colours (6 x 6 x 5 without white), 61 greys and 16 fixed colours fill exactly 256
// entries.
uint8_t ScreenPalette[256][3];
// Indexed red cell * 2048 + green cell * 32 + blue cell. During the build a 0 means the cell is
// unclaimed, which is why entry 0 never claims cells itself.
uint8_t *InverseColourTable = nullptr;
// CreateFrameBuffer copies this into the 8-bit colour table.
uint8_t InversePalette[768];
int PlatformPalette = 0;

namespace {
const uint8_t FixedColours[16][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
    {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {151, 151, 151},
    {128, 128, 128}, {255, 0, 0},     {192, 192, 192}, {255, 255, 0},
    {0, 0, 255},     {128, 128, 255}, {0, 255, 255},   {255, 255, 255},
};

struct ColourBox {
    int lo[3]; // red, green, blue cell ranges, inclusive
    int hi[3];
};

// These are the largest cell per channel: 5, 6 and 5 bits.
const int CellLimit[3] = {31, 63, 31};

// Gives entry `value` every unclaimed cell of the box's surface; returns the
// number of cells it claimed.
int ClaimSurface(const ColourBox &box, uint8_t value) {
    int claimed = 0;
    auto claim = [&](int r, int g, int b) {
        uint8_t &cell = InverseColourTable[r * 2048 + g * 32 + b];
        if (cell == 0) {
            cell = value;
            claimed++;
        }
    };
    // The two red faces.
    for (int g = box.lo[1]; g <= box.hi[1]; g++)
        for (int b = box.lo[2]; b <= box.hi[2]; b++) {
            claim(box.lo[0], g, b);
            // A box one cell thick in red has a single red face, so it is visited once.
            if (box.hi[0] != box.lo[0]) claim(box.hi[0], g, b);
        }
    // Inside the red range: the two green faces, then the blue edges.
    for (int r = box.lo[0] + 1; r < box.hi[0]; r++) {
        for (int b = box.lo[2]; b <= box.hi[2]; b++) {
            claim(r, box.lo[1], b);
            if (box.hi[1] != box.lo[1]) claim(r, box.hi[1], b);
        }
        for (int g = box.lo[1] + 1; g < box.hi[1]; g++) {
            claim(r, g, box.lo[2]);
            if (box.hi[2] != box.lo[2]) claim(r, g, box.hi[2]);
        }
    }
    return claimed;
}
} // namespace

void FillScreenPalette() {
    int n = 0;
    for (int r = 0; r <= 5; r++)
        for (int g = 0; g <= 5; g++)
            for (int b = 0; b <= 4; b++) {
                // White is left out here; the last fixed colour supplies it, entry 255.
                if (r == 5 && g == 5 && b == 4) continue; // white comes last
                // Red and green levels are 0, 51, 102, 153, 204, 255; blue levels are 0, 63, 127,
                // 191, 255.
                ScreenPalette[n][0] = (uint8_t)(255 * r / 5);
                ScreenPalette[n][1] = (uint8_t)(255 * g / 5);
                ScreenPalette[n][2] = (uint8_t)(255 * b / 4);
                n++;
            }
    for (int k = 2; k <= 62; k++, n++) {
        // The grey ramp runs k = 2 to 8, k = 16 to 65, and k = 62 to 251.
        uint8_t grey = (uint8_t)(4 * k + (k >> 4));
        ScreenPalette[n][0] = ScreenPalette[n][1] = ScreenPalette[n][2] = grey;
    }
    for (int i = 0; i < 16; i++, n++)
        std::memcpy(ScreenPalette[n], FixedColours[i], 3);
}

int BuildInverseColourTable() {
    // The table is allocated once and reused on later builds.
    if (!InverseColourTable) InverseColourTable = (uint8_t *)AllocBlock(65536);
    if (!InverseColourTable) return 0;
    std::memcpy(InversePalette, ScreenPalette, sizeof InversePalette);
    std::memset(InverseColourTable, 0, 65536);

    ColourBox boxes[256];
    int retired[256] = {};
    for (int i = 0; i < 256; i++) {
        const int cell[3] = {ScreenPalette[i][0] >> 3, ScreenPalette[i][1] >> 2,
                             ScreenPalette[i][2] >> 3};
        for (int c = 0; c < 3; c++)
            boxes[i].lo[c] = boxes[i].hi[c] = cell[c];
    }
    for (;;) {
        int roundClaimed = 0;
        // Lower entries claim first in each round, so of two entries starting in one cell the
        // lower one wins it. Cells never claimed stay 0 and map to entry 0.
        for (int i = 1; i < 256; i++) { // entry 0 never grows
            if (retired[i]) continue;
            int claimed = ClaimSurface(boxes[i], (uint8_t)i);
            roundClaimed += claimed;
            // An entry whose whole new shell was already taken stops growing for good.
            if (claimed == 0) {
                retired[i] = 1;
                continue;
            }
            for (int c = 0; c < 3; c++) {
                // Each box grows one cell on every side, held within 0..CellLimit.
                if (boxes[i].lo[c] > 0) boxes[i].lo[c]--;
                if (boxes[i].hi[c] < CellLimit[c]) boxes[i].hi[c]++;
            }
        }
        if (roundClaimed == 0) break;
    }
    // The fixed black, entry 240, starts in this same cell and claims it in round one; this gives
    // the cell back to entry 0.
    InverseColourTable[ColourCell(ScreenPalette[0][0], ScreenPalette[0][1], ScreenPalette[0][2])] =
        0;
    return 1;
}

void BuildPalette() {
    FillScreenPalette();
    BuildInverseColourTable();
    PlatformPalette = MakeScreenPalette(ScreenPalette);
}

int EightBitOutputOn(int bitsPerPixel) {
    // 8-bit output needs a shallow display, the platform palette and the inverse table, all three.
    return bitsPerPixel <= 8 && PlatformPalette && InverseColourTable != nullptr;
}
