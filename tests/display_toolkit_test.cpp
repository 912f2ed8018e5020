// The drawing toolkit: FrameBuffer layout, lines, haloed text, fonts, the
// scratch area, the palette, the inverse colour table and 8-bit output.
#include "display/draw.h"
#include "display/framebuffer.h"
#include "display/palette.h"
#include "tests/display_support.h"
#include <gtest/gtest.h>

namespace {
struct FrameBufferTest : ::testing::Test {
    void TearDown() override { FreeFrameBuffer(); }
};
} // namespace

TEST_F(FrameBufferTest, LayoutHeadersAndPanel) {
    ASSERT_EQ(CreateFrameBuffer(5, 3, 0), 1);
    EXPECT_EQ(RowStride, 16); // 5 x 3 + 3 = 18, down to a multiple of 4
    EXPECT_EQ(FrameBufferBytes(5, 3, 0), 16u * 3 + 40);
    EXPECT_EQ(FrameBufferBytes(5, 3, 1), 16u * 3 + 40 + 8 * 3 + 1064);
    const BitmapInfoHeader *h = FrameImage24();
    EXPECT_EQ(h->biSize, 40u);
    EXPECT_EQ(h->biWidth, 5);
    EXPECT_EQ(h->biHeight, 3);
    EXPECT_EQ(h->biPlanes, 1);
    EXPECT_EQ(h->biBitCount, 24);
    EXPECT_EQ(h->biCompression, 0u);
    EXPECT_EQ(h->biSizeImage, 48u);
    EXPECT_EQ(h->biClrUsed, 0u);
    EXPECT_EQ(FrameImage8(), nullptr);

    // The top row of the panel is the last row in memory.
    Panel p = FramePanel();
    EXPECT_EQ(p.stride, -16);
    PanelFill(p.origin, 0x123456, 1);
    const uint8_t *last = FrameBuffer + 40 + 2 * 16;
    EXPECT_EQ(last[0], 0x56);
    EXPECT_EQ(last[1], 0x34);
    EXPECT_EQ(last[2], 0x12);
    Panel sub = SubPanel(p, 2, 1, 2, 2);
    PanelFill(sub.origin, 0xFFFFFF, 1);
    EXPECT_EQ(FrameBuffer[40 + 16 + 6], 0xFF);

    // A failed allocation leaves no frame, so the next tick tries again.
    EXPECT_EQ(CreateFrameBuffer(0, 10, 0), 0);
    EXPECT_EQ(FrameBuffer, nullptr);
    EXPECT_EQ(FrameWidth, 0);
}

TEST(PanelLineTest, ClipsAndLimits) {
    PixelBuffer b(30, 20);
    PanelLine(b.panel, -5, 10, 20, 10, 0xFFFFFF);
    for (int x = 0; x < 30; x++)
        EXPECT_EQ(b.At(x, 10), x <= 20 ? 0xFFFFFFu : 0u) << x;
    EXPECT_EQ(b.CountNot(0), 21);

    // Diagonals longer than 10,000 in either direction draw nothing; straight
    // lines have no limit.
    PixelBuffer c(30, 20);
    PanelLine(c.panel, -10001, -10001, 0, 5, 0xFFFFFF);
    PanelLine(c.panel, 0, 0, 10001, 1, 0xFFFFFF);
    EXPECT_EQ(c.CountNot(0), 0);
    PanelLine(c.panel, -100000, 3, 100000, 3, 0xFF);
    PanelLine(c.panel, 4, 100000, 4, -100000, 0xFF00);
    EXPECT_EQ(c.CountNot(0), 30 + 20 - 1);
    EXPECT_EQ(c.At(4, 3), 0xFF00u);

    // Coinciding points draw nothing; out-of-range straight lines neither.
    PixelBuffer d(30, 20);
    PanelLine(d.panel, 3, 3, 3, 3, 0xFF);
    PanelLine(d.panel, 0, 20, 29, 20, 0xFF);
    PanelLine(d.panel, -1, 0, -1, 19, 0xFF);
    EXPECT_EQ(d.CountNot(0), 0);
}

TEST(PanelLineTest, FixedPointSteps) {
    // Shallow: y starts half a pixel down and steps 0.5 per column.
    for (int reversed = 0; reversed < 2; reversed++) {
        PixelBuffer b(10, 10);
        if (reversed)
            PanelLine(b.panel, 4, 2, 0, 0, 0xFF);
        else
            PanelLine(b.panel, 0, 0, 4, 2, 0xFF);
        const int expect[5] = {0, 1, 1, 2, 2};
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(b.At(x, expect[x]), 0xFFu) << x;
        EXPECT_EQ(b.CountNot(0), 5);
    }
    // A steep line entering from above the panel starts at row 0 on its path.
    PixelBuffer s(10, 10);
    PanelLine(s.panel, 2, -4, 4, 12, 0xFF);
    int drawn = 0;
    for (int y = 0; y < 10; y++) {
        const int x = (int)((2 * 65536 + 0x8000 + (int64_t)(y + 4) * ((2 * 65536) / 16)) >> 16);
        EXPECT_EQ(s.At(x, y), 0xFFu) << y;
        drawn++;
    }
    EXPECT_EQ(s.CountNot(0), drawn);
    // The 45-degree diagonal through a corner stays inside.
    PixelBuffer g(20, 20, 0, 4, true);
    PanelLine(g.panel, -10, -10, 40, 40, 0xFF);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(g.At(i, i), 0xFFu);
    EXPECT_EQ(g.CountNot(0), 20);
}

namespace {
struct TextTest : ::testing::Test {
    BlockTextScope blocks;
    void SetUp() override {
        BeginTextContext();
        SelectPanelFont(StatisticsFontTemplate, 260);
    }
    void TearDown() override { EndTextContext(); }
};
} // namespace

TEST_F(TextTest, AlignmentBoxAndHalo) {
    // "A" is 3 x 4, so its box with the halo is 5 x 6.
    struct Case {
        int alignment, left, top; // top-left of the 5 x 6 box for the point (10, 10)
    } cases[] = {
        {0x00, 10, 10}, {0x01, 8, 10}, {0x02, 5, 10}, {0x10, 10, 7}, {0x11, 8, 7}, {0x22, 5, 4},
    };
    for (const Case &c : cases) {
        PixelBuffer b(24, 24, 0xFFFFFF);
        PanelText(b.panel, 10, 10, "A", 0xC0C0C0, 0x000000, c.alignment);
        for (int y = -2; y < 26; y++)
            for (int x = -2; x < 26; x++) {
                const int cx = x - c.left, cy = y - c.top;
                PanelColour want = 0xFFFFFF; // untouched
                if (cx >= 0 && cx < 5 && cy >= 0 && cy < 6)
                    want = (cx >= 1 && cx <= 3 && cy >= 1 && cy <= 4) ? 0xC0C0C0 : 0x000000;
                ASSERT_EQ(b.At(x, y), want) << c.alignment << " at " << x << "," << y;
            }
    }
}

TEST_F(TextTest, WeakCoverageBlendsWithoutHalo) {
    PixelBuffer b(20, 10, 0x00FF00);
    PanelText(b.panel, 0, 0, "b", 0xFF0000, 0x0000FF, 0);
    // 0x80 coverage: red 255*128/255 = 128, blue 127*255/255 = 127.
    EXPECT_EQ(b.At(1, 1), 0x80007Fu);
    EXPECT_EQ(b.At(0, 0), 0x00FF00u); // no halo around weak pixels
    EXPECT_EQ(b.CountNot(0x00FF00), 12);
    // The blend tables follow a new colour pair.
    PanelText(b.panel, 10, 0, "b", 0xFFFFFF, 0x000000, 0);
    EXPECT_EQ(b.At(11, 1), 0x808080u);
}

TEST_F(TextTest, ClipsToThePanelAndBreaksLines) {
    // A 6 x 6 panel inside a guard border: the parts of the text that fall
    // outside must not touch the border.
    PixelBuffer b(6, 6, 0x123456, 8);
    PanelText(b.panel, -3, -3, "AAA\nAAA", 0xFFFFFF, 0x000000, 0);
    for (int y = -8; y < 14; y++)
        for (int x = -8; x < 14; x++) {
            const bool inside = x >= 0 && x < 6 && y >= 0 && y < 6;
            if (!inside) {
                ASSERT_EQ(b.At(x, y), 0x123456u) << x << "," << y;
            }
        }
    // Two lines: a 9 x 8 block starting at (-2, -2), all of the panel covered.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(b.At(x, y), 0xFFFFFFu);
    PixelBuffer far(6, 6, 0x123456, 8);
    PanelText(far.panel, 1000, -1000, "A", 0xFFFFFF, 0, 0);
    PanelText(far.panel, -2147483000, 2147483000, "A", 0xFFFFFF, 0, 0x22);
    PanelText(far.panel, INT32_MIN, INT32_MIN, "A", 0xFFFFFF, 0, 0x22);
    PanelText(far.panel, INT32_MAX, INT32_MAX, "A", 0xFFFFFF, 0, 0x00);
    EXPECT_EQ(far.CountNot(0x123456), 0);
}

TEST(TextContextTest, ScratchGrowsAndIsCappedEachFrame) {
    BlockTextScope blocks;
    ScratchWidth = 4;
    ScratchHeight = 1;
    BeginTextContext();
    SelectPanelFont(StatisticsFontTemplate, 260);
    PixelBuffer b(8, 8);
    PanelText(b.panel, 0, 0, "AAAAA", 0xFFFFFF, 0, 0); // 15 x 4
    EXPECT_EQ(ScratchWidth, 16);
    EXPECT_EQ(ScratchHeight, 4);
    PanelText(b.panel, 0, 0,
              std::string(200, 'A').append("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nA").c_str(), 0xFFFFFF,
              0, 0); // 600 x 68
    EXPECT_EQ(ScratchWidth, 600);
    EXPECT_EQ(ScratchHeight, 68);
    PanelText(b.panel, 0, 0, "A", 0xFFFFFF, 0, 0); // sizes never shrink in a frame
    EXPECT_EQ(ScratchWidth, 600);
    EndTextContext();
    EXPECT_EQ(ScratchCoverage, nullptr);
    PixelBuffer after(8, 8);
    PanelText(after.panel, 0, 0, "A", 0xFFFFFF, 0, 0); // no context: nothing drawn
    EXPECT_EQ(after.CountNot(0), 0);
    BeginTextContext();
    EXPECT_EQ(ScratchWidth, 320);
    EXPECT_EQ(ScratchHeight, 60);
    EXPECT_NE(ScratchCoverage, nullptr);
    EndTextContext();
}

TEST(FontTest, ScaledHeightsAndReuse) {
    struct Case {
        const FontTemplate *font;
        int panelHeight, height;
    } cases[] = {
        {&StatisticsFontTemplate, 260, -10}, {&StatisticsFontTemplate, 227, -8},
        {&StatisticsFontTemplate, 25, 0},    {&TitleFontTemplate, 768, -23},
        {&TitleFontTemplate, 1080, -32},     {&CurrentWorkFontTemplate, 600, -18},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScaledFontHeight(*c.font, c.panelHeight), c.height);
    EXPECT_EQ(StatisticsFontTemplate.font.lfWeight, 400);
    EXPECT_EQ(StatisticsFontTemplate.font.lfPitchAndFamily, 0x22);
    EXPECT_STREQ(StatisticsFontTemplate.font.lfFaceName, "Arial");

    // A font is made only when the LOGFONT changes, across frames too.
    BlockTextScope blocks;
    BeginTextContext();
    SelectPanelFont(TitleFontTemplate, 700);
    const int made = FontCreations;
    SelectPanelFont(CurrentWorkFontTemplate, 700); // same LOGFONT
    EXPECT_EQ(FontCreations, made);
    EndTextContext();
    BeginTextContext();
    SelectPanelFont(TitleFontTemplate, 700);
    EXPECT_EQ(FontCreations, made);
    PixelBuffer b(8, 8);
    PanelText(b.panel, 0, 0, "A", 0xFFFFFF, 0, 0); // the kept font still draws
    EXPECT_NE(b.CountNot(0), 0);
    SelectPanelFont(StatisticsFontTemplate, 700);
    EXPECT_EQ(FontCreations, made + 1);
    EndTextContext();
}

#ifdef _WIN32
const TextSource &SystemText = GdiText;
#else
const TextSource &SystemText = FreeTypeText;
#endif

TEST(FreeTypeTextTest, ArialMetricsAndCoverage) {
    LogFont font = TitleFontTemplate.font;
    font.lfHeight = -18;
    void *f = SystemText.createFont(&font);
    ASSERT_NE(f, nullptr) << "no font for Arial (fonts-liberation missing?)";
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    SystemText.measure(f, "Percent", &w1, &h1);
    SystemText.measure(f, "Percent\r\nChance of", &w2, &h2);
#ifdef _WIN32
    // The font Wine puts in Arial's place rounds its ascent down.
    EXPECT_NEAR(h1, 21, 1);
#else
    EXPECT_EQ(h1, 21); // Arial at an 18-pixel em: ascent 17 + descent 4
#endif
    EXPECT_EQ(h2, 2 * h1);
    EXPECT_GT(w1, 40);
    EXPECT_LT(w1, 90);
    EXPECT_GT(w2, w1);
    std::vector<uint8_t> cov((size_t)w2 * h2, 0x55);
    SystemText.render(f, "Percent\r\nChance of", cov.data(), w2, w2, h2);
    int strong = 0, second = 0;
    for (int y = 0; y < h2; y++)
        for (int x = 0; x < w2; x++) {
            strong += cov[(size_t)y * w2 + x] >= 0xE0;
            second += y >= h1 && cov[(size_t)y * w2 + x] != 0;
        }
    EXPECT_GT(strong, 50);
    EXPECT_GT(second, 50);
    EXPECT_EQ(cov[0], 0); // the background is written black
    SystemText.deleteFont(f);
}

TEST(PaletteTest, ScreenPaletteEntries) {
    FillScreenPalette();
    struct Case {
        int index, r, g, b;
    } cases[] = {
        {0, 0, 0, 0},         {1, 0, 0, 63},        {5, 0, 51, 0},        {30, 51, 0, 0},
        {178, 255, 255, 191}, {179, 8, 8, 8},       {193, 65, 65, 65},    {239, 251, 251, 251},
        {240, 0, 0, 0},       {247, 151, 151, 151}, {250, 192, 192, 192}, {255, 255, 255, 255},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ScreenPalette[c.index][0], c.r) << c.index;
        EXPECT_EQ(ScreenPalette[c.index][1], c.g) << c.index;
        EXPECT_EQ(ScreenPalette[c.index][2], c.b) << c.index;
    }
}

TEST(PaletteTest, InverseTableAndEightBitFrame) {
    BuildPalette();
    ASSERT_NE(InverseColourTable, nullptr);
    EXPECT_EQ(EightBitOutputOn(8), 1);
    EXPECT_EQ(EightBitOutputOn(24), 0);
    struct Case {
        int r, g, b, entry;
    } cases[] = {
        {0, 0, 0, 0},         // black is entry 0 though entry 240 is black too
        {255, 255, 255, 255}, // white only at the end of the palette
        {255, 0, 0, 150},     // the cube's red before the fixed red (249)
        {128, 0, 0, 241},     // the fixed dark red
        {128, 128, 128, 209}, // grey 130 shares the cell and comes first
        {7, 3, 7, 0},         // black's own cell
        {0, 0, 63, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(InverseColourTable[ColourCell(c.r, c.g, c.b)], c.entry)
            << c.r << "," << c.g << "," << c.b;
    // Every cell but black's own belongs to some entry.
    int zeros = 0;
    for (int i = 0; i < 65536; i++)
        zeros += InverseColourTable[i] == 0;
    EXPECT_EQ(zeros, 1);
    // Near a palette colour the table answers that colour.
    EXPECT_EQ(InverseColourTable[ColourCell(250, 2, 3)], 150);

    ASSERT_EQ(CreateFrameBuffer(3, 2, 1), 1);
    const BitmapInfoHeader *h8 = FrameImage8();
    ASSERT_NE(h8, nullptr);
    EXPECT_EQ(h8->biBitCount, 8);
    EXPECT_EQ(h8->biWidth, 3);
    EXPECT_EQ(h8->biSizeImage, 4u * 2);
    const uint8_t *table = (const uint8_t *)h8 + 40;
    EXPECT_EQ(table[4 * 150 + 2], 255); // red stored as blue, green, red, 0
    EXPECT_EQ(table[4 * 150 + 0], 0);
    EXPECT_EQ(table[4 * 255 + 3], 0);
    Panel p = FramePanel();
    PanelFill(p.origin, 0xFFFFFF, 1);
    PanelFill(p.origin + 3, 0xFF0000, 1);
    PanelFill(p.origin + p.stride + 6, 0x808080, 1);
    ConvertFrameTo8Bit();
    const uint8_t *px = FramePixels8();
    // Bottom-up like the 24-bit image: memory row 1 is the top row.
    EXPECT_EQ(px[4 + 0], 255);
    EXPECT_EQ(px[4 + 1], 150);
    EXPECT_EQ(px[4 + 2], 0);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[2], 209);
    FreeFrameBuffer();
}
