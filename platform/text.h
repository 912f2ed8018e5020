// Text rasterising for the display: fonts described by a 60-byte LOGFONT and
// white-on-black 8-bit coverage of a text. The display blends the coverage
// itself; nothing here touches a window.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct LogFont {
    int32_t lfHeight; // < 0: character height in pixels; > 0: cell height; 0: default
    int32_t lfWidth;
    int32_t lfEscapement;
    int32_t lfOrientation;
    int32_t lfWeight; // 400 regular, 700 bold
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char lfFaceName[32];
};
#pragma pack(pop)
static_assert(sizeof(LogFont) == 60);

// One text rasteriser. Texts are single-byte (Windows-1252); CR, LF and
// CR LF break lines.
struct TextSource {
    // A font for the description, or null when none can be made.
    void *(*createFont)(const LogFont *font);
    void (*deleteFont)(void *font);
    // Extent of the text: the widest line's advance by lines x line height.
    void (*measure)(void *font, const char *text, int *width, int *height);
    // Draws the text white on black, top-left aligned, into the
    // width x height bytes at `coverage` (rows `stride` bytes apart); every
    // byte of that area is written.
    void (*render)(void *font, const char *text, uint8_t *coverage, int stride, int width,
                   int height);
};

// FreeType and fontconfig ("Arial" resolves to Liberation Sans) on Linux;
// GDI on Windows.
extern const TextSource FreeTypeText;
extern const TextSource GdiText;
// The source the display uses; tests may point it at their own.
extern const TextSource *ActiveTextSource;
