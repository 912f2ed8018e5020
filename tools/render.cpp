// brelto-tool render: composes one frame from a saved table, as the tick
// would on a 2-D refresh, and writes it as a PNG image.
#include "display/frame.h"
#include "display/framebuffer.h"
#include "display/options.h"
#include "engine/memblocks.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "platform/images.h"
#include "platform/runstate.h"
#include "tools/commands.h"
#include "view3d/surface.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The whole string must be a decimal number in [low, high]: "12x", an empty string and an
// out-of-range value all fail, with *out untouched.
int ParseInt(const char *text, long low, long high, int *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return 0;
    *out = (int)v;
    return 1;
}

// An absent option succeeds and leaves *out at its default.
int IntOption(int argc, char **argv, const char *name, long low, long high, int *out) {
    const char *s = ToolOption(argc, argv, name);
    if (!s || ParseInt(s, low, high, out)) return 1;
    std::fprintf(stderr, "render: bad %s '%s' (%ld..%ld)\n", name, s, low, high);
    return 0;
}

// "1024x768" splits at the first 'x': n is 4, so the width is 1024 and the height 768. "x768" (n
// 0), a width of 16 or more characters and "768x2" as height all fail.
int ParseSize(const char *text, int *w, int *h) {
    const char *x = std::strchr(text, 'x');
    if (!x) return 0;
    char width[16];
    size_t n = (size_t)(x - text);
    if (n == 0 || n >= sizeof width) return 0;
    std::memcpy(width, text, n);
    width[n] = 0;
    return ParseInt(width, 1, 16384, w) && ParseInt(x + 1, 1, 16384, h);
}

// Allocates the table the way the program does and fills it from a
// PROBTBL.DAT image: header, baseline, then current totals (a short file
// leaves the rest zero). Result 0 with a message when it cannot.
int LoadTableFile(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "render: cannot read '%s'\n", path);
        return 0;
    }
    TableHeader stored;
    std::memset(&stored, 0, sizeof stored);
    size_t got = std::fread(&stored, 1, sizeof stored, f);
    // Unlike inspect, a header cut short is refused here rather than zero-filled.
    if (got != sizeof stored || std::memcmp(stored.Tag, kProbTableTag, sizeof kProbTableTag) != 0) {
        std::fclose(f);
        std::fprintf(stderr, "render: '%s' is not a table file\n", path);
        return 0;
    }
    if (!AllocateTableBlocks()) {
        std::fclose(f);
        std::fprintf(stderr, "render: out of memory\n");
        return 0;
    }
    // The header is copied only after the blocks exist, so a failed allocation leaves Header as it
    // was.
    Header = stored;
    std::fread(BaselineAccums, sizeof(AccumRecord), kRecords, f);
    std::fread(CurrentAccums, sizeof(AccumRecord), kRecords, f);
    std::fclose(f);
    // Estimates are computed only after both tables are read, since they depend on the totals.
    ComputeAllEstimates();
    return 1;
}

// The FrameBuffer as top-down RGB rows, written as a PNG.
int WriteFramePng(const char *path) {
    const Panel frame = FramePanel();
    const int stride = frame.width * 3;
    uint8_t *rgb = (uint8_t *)std::malloc((size_t)stride * frame.height);
    if (!rgb) return 0;
    for (int y = 0; y < frame.height; y++) {
        // The output rows are packed at width*3 bytes whatever the frame's own stride; the cast
        // keeps the source offset signed.
        const uint8_t *src = frame.origin + (ptrdiff_t)y * frame.stride;
        uint8_t *dst = rgb + (size_t)y * stride;
        for (int x = 0; x < frame.width; x++) {
            // The first and third bytes of each pixel change places, turning the frame's
            // blue-green-red order into the red-green-blue order WritePngRgb is given.
            dst[3 * x + 0] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x + 0];
        }
    }
    int ok = WritePngRgb(path, rgb, frame.width, frame.height, stride);
    std::free(rgb);
    return ok;
}

int RunRender(int argc, char **argv) {
    const char *table = ToolOption(argc, argv, "--table");
    const char *out = ToolOption(argc, argv, "--out");
    if (!table || !out) {
        std::fprintf(stderr, "render: --table FILE and --out FILE.png are needed\n");
        return 2;
    }
    // dealer and pone at -1 mean "not given", to be filled from the work order below.
    int width = 1024, height = 768, type = 0, tick = 2, dealer = -1, pone = -1, rotate = 0;
    const char *size = ToolOption(argc, argv, "--size");
    if (size && !ParseSize(size, &width, &height)) {
        std::fprintf(stderr, "render: bad --size '%s' (WxH, 1..16384 each)\n", size);
        return 2;
    }
    if (!IntOption(argc, argv, "--type", 0, 3, &type) ||
        !IntOption(argc, argv, "--tick", 0, 2147483647L, &tick) ||
        !IntOption(argc, argv, "--dealer", 0, 120, &dealer) ||
        !IntOption(argc, argv, "--pone", 0, 120, &pone) ||
        !IntOption(argc, argv, "--rotate", 0, 1000000, &rotate))
        return 2;
    // Both must be given or neither; one alone is refused.
    if ((dealer < 0) != (pone < 0)) {
        std::fprintf(stderr, "render: --dealer and --pone go together\n");
        return 2;
    }
    uint32_t options = 0;
    const char *optionText = ToolOption(argc, argv, "--options");
    if (optionText) {
        char *end = nullptr;
        errno = 0;
        // strtoul in base 16 also accepts a leading "0x"; the upper limit matters where unsigned
        // long is wider than 32 bits.
        unsigned long v = std::strtoul(optionText, &end, 16);
        if (errno || end == optionText || *end || v > 0xFFFFFFFFul) {
            std::fprintf(stderr, "render: bad --options '%s' (hexadecimal)\n", optionText);
            return 2;
        }
        options = (uint32_t)v;
    }

    uint32_t seed = 0;
    const char *seedText = ToolOption(argc, argv, "--seed");
    if (seedText) {
        char *end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(seedText, &end, 10);
        if (errno || end == seedText || *end || v > 0xFFFFFFFFul) {
            std::fprintf(stderr, "render: bad --seed '%s'\n", seedText);
            return 2;
        }
        seed = (uint32_t)v;
    }

    // The table is loaded only after every option has been validated, so a bad option never
    // allocates.
    if (!LoadTableFile(table)) return 1;
    // An explicit --options replaces the options stored in the table file.
    if (optionText) Header.DisplayOptions = options;
    DariType = type;
    RandomDariType = 0;
    MasterMode = ToolFlag(argc, argv, "--master") ? 1 : 0;
    // With no position given, the work order is sorted and its first entry supplies both dealer
    // and pone.
    if (dealer < 0) {
        SortPriorityIndex(); // the head of the work order
        dealer = PositionDealer(PriorityIndex[0]);
        pone = PositionPone(PriorityIndex[0]);
    }
    CurrentDealer = dealer;
    CurrentPone = pone;
    const char *status = ToolOption(argc, argv, "--status");
    // snprintf cuts a long status at the size of StatusLine and always terminates it.
    std::snprintf(StatusLine, sizeof StatusLine, "%s", status ? status : "");

    // The 3-D camera's orbit: its first turn draws the start from the
    // generator, so a fixed seed gives a repeatable series.
    if (seedText) SeedRandom(seed);
    for (int k = 0; k < rotate; k++)
        RotateSurfaceCamera();

    // The corner-icon mode draws only the icon into the frame; every other mode composes the full
    // frame for the given tick.
    int ok = CreateFrameBuffer(width, height, 0);
    if (ok) {
        if (IsCornerIconMode(Header.DisplayOptions))
            DrawCornerIcon(FramePanel(), CornerIconDue(0, tick));
        else
            ComposeFrame(tick, 0);
        ok = WriteFramePng(out);
        if (!ok) std::fprintf(stderr, "render: cannot write '%s'\n", out);
    } else {
        std::fprintf(stderr, "render: out of memory for a %dx%d frame\n", width, height);
    }
    // Both are released whether the frame was written or not.
    FreeFrameBuffer();
    FreeProbTable();
    return ok ? 0 : 1;
}

int Registered = RegisterToolCommand(
    {"render",
     "--table FILE --out FILE.png [--size WxH] [--options HEX] [--type T] [--dealer D --pone P] "
     "[--tick N] [--status TEXT] [--master] [--rotate K] [--seed S]",
     "composes one frame from a saved table as a 2-D refresh would draw it (1024x768, the "
     "table's options, type 0, the head of the work order, tick 2) and writes it as a PNG; "
     "--rotate turns the 3-D camera K ticks first, from the generator seeded with S",
     RunRender});
} // namespace
