// Text rasterising on Linux: fontconfig picks the face for a LOGFONT
// ("Arial" gives Liberation Sans), FreeType renders white-on-black 8-bit
// coverage with Windows-like line metrics.
#include "platform/linux_text.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SIZES_H

namespace {
// Windows-1252 code points for bytes 0x80..0x9F (0 where the code page has none).
const uint16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Shared by every font; set up once by InitLibrary.
FT_Library Library = nullptr;
int LibraryState = 0; // 0 untried, 1 ready, -1 failed

// Faces are opened once per file and index and never closed; fonts of different sizes share one
// face, each through its own FT_Size.
struct FaceEntry {
    char path[512];
    int index;
    FT_Face face;
};
// Once 32 distinct faces are open, OpenFace refuses new ones and CreateFont returns null.
constexpr int kMaxFaces = 32;
FaceEntry Faces[kMaxFaces];
int FaceCount = 0;

// loaded is set even when loading fails, so a failure is not retried; such a glyph keeps the zero
// advance and null bitmap left by calloc.
struct Glyph {
    int loaded;
    int advance;   // pixels
    int left, top; // bitmap origin relative to the pen on the baseline
    int width, rows;
    uint8_t *bitmap; // rows x width coverage bytes
};

// glyphs is indexed by the text byte; the whole struct comes from calloc, so every cache entry
// starts unloaded.
struct FreeTypeFont {
    FT_Face face;
    FT_Size size;
    int ascent;
    int lineHeight;
    Glyph glyphs[256];
};

// The state becomes -1 before trying, so a failed start is remembered and not tried again.
int InitLibrary() {
    if (LibraryState == 0) {
        LibraryState = -1;
        if (FcInit() && FT_Init_FreeType(&Library) == 0) LibraryState = 1;
    }
    return LibraryState == 1;
}

FT_Face OpenFace(const char *path, int index) {
    for (int i = 0; i < FaceCount; i++)
        if (Faces[i].index == index && std::strcmp(Faces[i].path, path) == 0) return Faces[i].face;
    if (FaceCount == kMaxFaces || std::strlen(path) >= sizeof Faces[0].path) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(Library, path, index, &face) != 0) return nullptr;
    std::strcpy(Faces[FaceCount].path, path);
    Faces[FaceCount].index = index;
    Faces[FaceCount].face = face;
    FaceCount++;
    return face;
}

uint32_t CodePoint(uint8_t byte) {
    // Bytes 0x80 to 0x9F go through the table; every other byte is its own code point. A table
    // entry of 0 falls below 0x20 in LoadGlyph and takes no room.
    if (byte >= 0x80 && byte < 0xA0) return Cp1252High[byte - 0x80];
    return byte;
}

const Glyph *LoadGlyph(FreeTypeFont *font, uint8_t byte) {
    Glyph *g = &font->glyphs[byte];
    if (g->loaded) return g;
    g->loaded = 1;
    const uint32_t code = CodePoint(byte);
    if (code < 0x20) return g; // control characters take no room
    // The face is shared, so this font's size must be made active before loading or the glyph
    // would come out at another font's size.
    FT_Activate_Size(font->size);
    FT_Face face = font->face;
    FT_UInt index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0) return g;
    FT_GlyphSlot slot = face->glyph;
    // The advance is 26.6 fixed point rounded to pixels: 600 gives (600+32)>>6 = 9.
    g->advance = (int)((slot->advance.x + 32) >> 6);
    // Bitmap-format glyphs, such as embedded bitmaps, are already rendered.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return g;
    const FT_Bitmap &bm = slot->bitmap;
    if (bm.width == 0 || bm.rows == 0) return g;
    g->bitmap = (uint8_t *)std::malloc((size_t)bm.width * bm.rows);
    if (!g->bitmap) return g;
    g->width = (int)bm.width;
    g->rows = (int)bm.rows;
    g->left = slot->bitmap_left;
    g->top = slot->bitmap_top;
    // Rows are copied to a tight width-byte stride because FreeType's pitch may be wider or
    // negative; monochrome bits, most significant first, become 0 or 255.
    for (int r = 0; r < g->rows; r++) {
        const uint8_t *src = bm.buffer + (ptrdiff_t)r * bm.pitch;
        uint8_t *dst = g->bitmap + (size_t)r * g->width;
        for (int c = 0; c < g->width; c++) {
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                dst[c] = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
            else
                dst[c] = src[c];
        }
    }
    return g;
}

// Calls visit(line, start, end) for each line of the text; CR, LF and CR LF
// each end a line.
template <typename Visit> void ForEachLine(const char *text, Visit visit) {
    // Empty text gives one empty line, and a trailing line break gives a final empty line: "a\n"
    // visits "a" and "".
    int line = 0;
    const char *start = text;
    for (const char *p = text;; p++) {
        if (*p == '\r' || *p == '\n' || *p == 0) {
            visit(line++, start, p);
            if (*p == 0) break;
            if (*p == '\r' && p[1] == '\n') p++;
            start = p + 1;
        }
    }
}

void *CreateFont(const LogFont *logFont) {
    if (!InitLibrary()) return nullptr;
    char path[512];
    int faceIndex = 0;
    if (!ResolveFontFile(logFont, path, sizeof path, &faceIndex)) return nullptr;
    FT_Face face = OpenFace(path, faceIndex);
    if (!face) return nullptr;

    FreeTypeFont *font = (FreeTypeFont *)std::calloc(1, sizeof(FreeTypeFont));
    if (!font) return nullptr;
    font->face = face;
    if (FT_New_Size(face, &font->size) != 0) {
        std::free(font);
        return nullptr;
    }
    FT_Activate_Size(font->size);

    // Line metrics as the Windows font mapper gives them: the OS/2 "win"
    // ascent and descent scaled to the em, each rounded up.
    double upem = face->units_per_EM ? face->units_per_EM : 2048;
    double winAscent = face->ascender, winDescent = -face->descender;
    if (const TT_OS2 *os2 = (const TT_OS2 *)FT_Get_Sfnt_Table(face, FT_SFNT_OS2)) {
        // The OS/2 win metrics are used only when their sum is non-zero; otherwise FreeType's
        // ascender and descender stand.
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            winAscent = os2->usWinAscent;
            winDescent = os2->usWinDescent;
        }
    }
    double cell = (winAscent + winDescent) / upem;
    if (cell <= 0) cell = 1.15;
    double ppem;
    // A negative lfHeight is the em height in pixels; a positive one is the cell height, so with a
    // cell ratio of 1.15, 23 gives ppem 20; zero takes 16 as the cell, giving 14.
    if (logFont->lfHeight < 0)
        ppem = -(double)logFont->lfHeight;
    else if (logFont->lfHeight > 0)
        ppem = std::floor(logFont->lfHeight / cell + 0.5);
    else
        ppem = std::floor(16 / cell + 0.5); // the mapper's default cell height
    // Clamped so FT_Set_Pixel_Sizes always gets 1 to 2048.
    if (ppem < 1) ppem = 1;
    if (ppem > 2048) ppem = 2048;
    FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem);
    // The 1e-6 keeps an exact product from rounding up through floating noise; ascent 1854, em
    // 2048, ppem 20 gives 18.1, rounded up to 19.
    font->ascent = (int)std::ceil(winAscent * ppem / upem - 1e-6);
    const int descent = (int)std::ceil(winDescent * ppem / upem - 1e-6);
    font->lineHeight = font->ascent + descent;
    return font;
}

// Glyph bitmaps and the size object are freed; the face stays in the cache for later fonts.
void DeleteFont(void *handle) {
    FreeTypeFont *font = (FreeTypeFont *)handle;
    if (!font) return;
    for (Glyph &g : font->glyphs)
        std::free(g.bitmap);
    FT_Done_Size(font->size);
    std::free(font);
}

// Width is the largest sum of advances over the lines and height is lines times lineHeight, so ink
// that overhangs the advance is not counted; empty text measures 0 by one line.
void MeasureText(void *handle, const char *text, int *width, int *height) {
    FreeTypeFont *font = (FreeTypeFont *)handle;
    int widest = 0, lines = 0;
    ForEachLine(text, [&](int, const char *start, const char *end) {
        int w = 0;
        for (const char *p = start; p < end; p++)
            w += LoadGlyph(font, (uint8_t)*p)->advance;
        if (w > widest) widest = w;
        lines++;
    });
    *width = widest;
    *height = lines * font->lineHeight;
}

// Clears width bytes of each of height rows (stride may be larger) and then draws every line from
// pen 0 at its baseline; glyph pixels outside the area are clipped, and overlapping coverage keeps
// the larger value, so touching glyphs never add past 255.
void RenderText(void *handle, const char *text, uint8_t *coverage, int stride, int width,
                int height) {
    FreeTypeFont *font = (FreeTypeFont *)handle;
    for (int r = 0; r < height; r++)
        std::memset(coverage + (size_t)r * stride, 0, width);
    ForEachLine(text, [&](int line, const char *start, const char *end) {
        const int baseline = line * font->lineHeight + font->ascent;
        int pen = 0;
        for (const char *p = start; p < end; p++) {
            const Glyph *g = LoadGlyph(font, (uint8_t)*p);
            const int gx = pen + g->left, gy = baseline - g->top;
            for (int r = 0; r < g->rows; r++) {
                const int y = gy + r;
                if (y < 0 || y >= height) continue;
                const uint8_t *src = g->bitmap + (size_t)r * g->width;
                uint8_t *dst = coverage + (size_t)y * stride;
                for (int c = 0; c < g->width; c++) {
                    const int x = gx + c;
                    if (x < 0 || x >= width) continue;
                    if (src[c] > dst[x]) dst[x] = src[c];
                }
            }
            pen += g->advance;
        }
    });
}
} // namespace

// lfFaceName may fill all 32 bytes, so it is copied and terminated here; an empty name asks for
// "sans-serif", weight 0 becomes 400, and only scalable fonts match. Gives 0 when nothing matches
// or the file path does not fit.
int ResolveFontFile(const LogFont *font, char *path, size_t size, int *faceIndex) {
    if (!FcInit()) return 0;
    char family[33];
    std::memcpy(family, font->lfFaceName, 32);
    family[32] = 0;
    FcPattern *pattern = FcPatternCreate();
    if (!pattern) return 0;
    FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)(family[0] ? family : "sans-serif"));
    FcPatternAddInteger(pattern, FC_WEIGHT,
                        FcWeightFromOpenType(font->lfWeight > 0 ? font->lfWeight : 400));
    FcPatternAddInteger(pattern, FC_SLANT, font->lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return 0;
    int found = 0;
    FcChar8 *file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        std::strlen((const char *)file) < size) {
        std::strcpy(path, (const char *)file);
        int index = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        *faceIndex = index;
        found = 1;
    }
    FcPatternDestroy(match);
    return found;
}

// fontconfig's configuration parser loses a few bytes for good when the
// system's font configuration is read (once per process); leak checks in
// sanitizer builds are told to pass over them.
#if defined(__SANITIZE_ADDRESS__)
#define BRELTO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRELTO_LEAK_CHECKED 1
#endif
#endif
#ifdef BRELTO_LEAK_CHECKED
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

// The FreeType functions bundled as the text source the rest of the program uses through
// ActiveTextSource.
const TextSource FreeTypeText = {CreateFont, DeleteFont, MeasureText, RenderText};
const TextSource *ActiveTextSource = &FreeTypeText;
