// The 256-colour path: the ScreenPalette, the InverseColourTable that maps
// 5-6-5 colour cells to palette entries, and the rule for 8-bit output.
#pragma once
#include <cstdint>

// Entries as (red, green, blue).
extern uint8_t ScreenPalette[256][3];
// 65,536 palette indices, one per 5-6-5 cell; null until built.
extern uint8_t *InverseColourTable;
// The palette as the table was built from it (red, green, blue triplets).
extern uint8_t InversePalette[768];
// Whether the platform's palette object exists (set by BuildPalette).
extern int PlatformPalette;

// Cell of a 24-bit colour in the InverseColourTable.
inline int ColourCell(int red, int green, int blue) {
    return (red >> 3) * 2048 + (green >> 2) * 32 + (blue >> 3);
}

void FillScreenPalette();
// Builds the table from ScreenPalette by growing a box around every entry
// until no entry claims a new cell. Result 0 when it cannot be allocated.
int BuildInverseColourTable();
// Once at start-up: the palette, its inverse table and the platform palette.
void BuildPalette();
// 8-bit output is used on displays of 8 bits per pixel or fewer, when the
// palette and its inverse table exist.
int EightBitOutputOn(int bitsPerPixel);
