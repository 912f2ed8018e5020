// The 2-D panels: board layout, colour scale, windows, the overview map,
// statistics cell texts and the bottom text lines.
#include "display/draw.h"
#include "display/options.h"
#include "display/overview.h"
#include "display/statistics.h"
#include "display/titles.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "platform/runstate.h"
#include "tests/display_support.h"
#include "tests/test_support.h"
#include <cstring>
#include <gtest/gtest.h>

TEST(BoardLayoutTest, UnitsPositionsAndSizes) {
    // 417 pixels: S = 415, one pixel per unit.
    BoardLayout b;
    BuildBoardLayout(417, 417, &b);
    struct Case {
        int score, units, size;
    } cases[] = {
        {0, 0, 3},    // the lone start hole
        {1, 6, 3},    // a unit before score 1 and two between groups
        {5, 18, 3},   // last of its group
        {6, 23, 3},   // first of the next group: two units of gap
        {30, 103, 3}, // the thirtieth ...
        {31, 109, 3}, // ... then one unit more
        {120, 412, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BoardUnits(c.score), c.units) << c.score;
        EXPECT_EQ(b.pos[c.score], c.units + 1) << c.score;
        EXPECT_EQ(b.size[c.score], c.size) << c.score;
    }
    EXPECT_EQ(BoardUnits(120) + 3, 415); // the board ends at unit 415

    // The 200-pixel square of a 300 x 200 panel: S = 198, so a score is
    // about 1.4 pixels; cells inside a group touch, the gaps follow each
    // group's one-pixel last cell.
    BuildBoardLayout(200, 200, &b);
    EXPECT_EQ(b.pos[0], 1);
    EXPECT_EQ(b.pos[120], 412 * 198 / 415 + 1);
    for (int k = 0; k <= 120; k++) {
        if (k % 5 == 0) {
            EXPECT_EQ(b.size[k], 1) << k;
        } else {
            EXPECT_EQ(b.pos[k] + b.size[k], b.pos[k + 1]) << k;
            EXPECT_GE(b.size[k], 1) << k;
        }
    }
    EXPECT_EQ(b.pos[6] - b.pos[5], 2);
}

TEST(OverviewColourTest, BinEdgesAndChannels) {
    struct Case {
        int type;
        double mean;
        PanelColour colour;
    } cases[] = {
        {0, 0.0, 0x5F},
        {0, 0.49, 0xFF},
        {0, 0.5, 0xFF0000},
        {0, 1.0, 0x5F0000},
        {0, 0.051, 0x7F},
        {1, 0.0, 0xFF},
        {1, -3.0, 0x5F},
        {1, 1.0, 0xCF0000},
        {2, -2.0, 0x5F},
        {2, 2.0, 0x5F0000},
        {2, 0.0, 0xFF0000},
        {3, 10.0, 0xF00000},
        {3, -10.0, 0xF0},
        {3, 0.0, 0xFF},
        {3, 0.4, 0xFE0000},
        // Out-of-range means stay on the scale.
        {0, 7.0, 0x5F0000},
        {0, -0.5, 0x5F},
        {1, 1e300, 0x5F0000},
        {3, 1000.0, 0x000000},
        {3, -1000.0, 0x000000},
        {3, -1e300, 0x000000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OverviewColour(c.type, c.mean), c.colour) << c.type << " " << c.mean;
}

TEST(WindowsTest, FollowTheCurrentPosition) {
    struct Case {
        int dealer, pone, statsD, statsP, surfD, surfP;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {1, 1, 0, 0, 0, 0},
        {7, 64, 5, 60, 0, 55},
        {7, 5, 5, 0, 0, 0},
        {6, 11, 5, 10, 0, 5},
        {120, 120, 110, 110, 100, 100},
        {116, 111, 110, 110, 100, 100},
        {115, 20, 110, 15, 100, 10},
    };
    for (const Case &c : cases) {
        ChooseWindows(c.dealer, c.pone);
        EXPECT_EQ(StatsWindowDealer, c.statsD) << c.dealer << "," << c.pone;
        EXPECT_EQ(StatsWindowPone, c.statsP) << c.dealer << "," << c.pone;
        EXPECT_EQ(SurfaceWindowDealer, c.surfD) << c.dealer << "," << c.pone;
        EXPECT_EQ(SurfaceWindowPone, c.surfP) << c.dealer << "," << c.pone;
    }
}

namespace {
// A fresh table in a sandbox, with a few sampled positions.
struct PanelTableTest : ::testing::Test {
    TableSandbox box;
    BlockTextScope blocks;
    void SetUp() override {
        LoadProbTable();
        DariType = 0;
        StepCount = 0;
        StepTimeMs = 0;
        MasterMode = 0;
    }
    void TearDown() override {
        StatusLine[0] = 0;
        StepCount = 0;
        StepTimeMs = 0;
    }
    void Sample(int type, int dealer, int pone, double mean, double err, int count) {
        const int i = RecordIndex(type, dealer, pone);
        CurrentAccums[i].count = count;
        EstimateRecords[i].mean = mean;
        EstimateRecords[i].err = err;
    }
};
} // namespace

TEST_F(PanelTableTest, OverviewMapIsSquaredAndOutlined) {
    Header.DisplayOptions = kOptionOverview;
    Sample(0, 0, 0, 0.0, 0.1, 1);
    Sample(0, 120, 120, 1.0, 0.1, 1);
    Sample(0, 60, 61, 0.5, 0.1, 3);
    CurrentDealer = CurrentPone = 60;
    PixelBuffer b(300, 200, 0x010203);
    DrawGraphicOverview(b.panel);
    BoardLayout l;
    BuildBoardLayout(200, 200, &l);
    EXPECT_EQ(b.At(50 + l.pos[0], l.pos[0]), 0x5Fu);
    EXPECT_EQ(b.At(50 + l.pos[120], l.pos[120]), 0x5F0000u);
    EXPECT_EQ(b.At(50 + l.pos[61], l.pos[60]), 0xFF0000u);
    EXPECT_EQ(b.At(50 + l.pos[60], l.pos[61]), 0u); // no samples: black
    // Only the centred square is touched.
    for (int y = 0; y < 200; y++) {
        ASSERT_EQ(b.At(49, y), 0x010203u);
        ASSERT_EQ(b.At(250, y), 0x010203u);
    }
    EXPECT_EQ(StatsWindowDealer, 55);
    // No statistics and no 3-D view: no outline.
    int white = 0;
    for (int y = 0; y < 200; y++)
        for (int x = 50; x < 250; x++)
            white += b.At(x, y) == 0xFFFFFF;
    EXPECT_EQ(white, 0);

    // With both: the grey 21-box, then the white 11-box over it.
    Header.DisplayOptions = kOptionOverview | kOptionNumerical | kOption3DView;
    DrawGraphicOverview(b.panel);
    const int x0 = 50 + l.pos[55] - 1, y0 = l.pos[55] - 1;
    const int x1 = 50 + l.pos[65] + l.size[65], y1 = l.pos[65] + l.size[65];
    EXPECT_EQ(b.At(x0, y0), 0xFFFFFFu);
    EXPECT_EQ(b.At(x1, y1), 0xFFFFFFu);
    EXPECT_EQ(b.At(x0, (y0 + y1) / 2), 0xFFFFFFu);
    EXPECT_EQ(b.At(50 + l.pos[50] - 1, l.pos[60]), 0x808080u);
    EXPECT_EQ(b.At(50 + l.pos[70] + l.size[70], l.pos[70] + l.size[70]), 0x808080u);

    // Bit 0 clear: the panel stays as it was, the windows still follow.
    Header.DisplayOptions = kOptionNumerical;
    PixelBuffer c(300, 200, 0x010203);
    CurrentDealer = 120;
    DrawGraphicOverview(c.panel);
    EXPECT_EQ(c.CountNot(0x010203), 0);
    EXPECT_EQ(StatsWindowDealer, 110);
}

TEST(StatisticsTextTest, CellTexts) {
    struct Case {
        int mode, type;
        double mean, err;
        const char *text;
    } cases[] = {
        {0, 0, 0.5, 0, "50.0"},      {0, 0, 1.0, 0, "100.0"},     {0, 0, 0.0, 0, "0.0"},
        {0, 1, -1.2345, 0, "-1.23"}, {0, 1, 0.25, 0, "0.250"},    {0, 2, 1.5, 0, "1.500"},
        {0, 3, 12.5, 0, "12.50"},    {0, 3, 0.5, 0, ".5000"},     {0, 3, -3.2, 0, "-3.20"},
        {0, 3, 150.0, 0, "150.0"},   {0, 3, 0.99949, 0, ".9995"}, {0, 3, 9.9996, 0, "10.00"},
        {1, 0, 0, 0.0008, "--"},     {1, 0, 0, 0.001, "--"},      {1, 0, 0, 0.0123, "1.230"},
        {1, 3, 0, 2500, "2500"},     {1, 3, 0, 12000, "XXXX"},    {1, 3, 0, 0.01, "--"},
        {1, 1, 0, 0.0041, ".0041"},  {1, 2, 0, 1.96, "1.960"},    {1, 0, 0, 1.96, "196.0"},
        {1, 3, 0, 9999.49, "9999"},  {1, 3, 0, 999.96, "1000"},   {0, 3, -1e300, 0, "-100"},
    };
    for (const Case &c : cases) {
        char text[8];
        StatisticsCellText(c.mode, c.type, c.mean, c.err, text);
        EXPECT_STREQ(text, c.text) << c.mode << " " << c.type << " " << c.mean << " " << c.err;
    }
}

TEST_F(PanelTableTest, StatisticsPanelLabelsCellsAndGrid) {
    StatsWindowDealer = 110;
    StatsWindowPone = 0;
    Sample(0, 110, 0, 0.5, 0.1, 1);
    PixelBuffer b(260, 260, 0x777777);
    BeginTextContext();
    DrawStatisticsPanel(b.panel, kNumericalMode);
    EndTextContext();
    for (int y = 0; y < 260; y++)
        for (int x = 0; x < 260; x++)
            ASSERT_NE(b.At(x, y), 0x777777u); // all cleared
    auto u = [](int n) { return n * 260 / 26; };
    // Block glyphs centred on their points: "0" (pone label) is 3 x 4 with
    // its first pixel at (x - 1, y - 2); "50.0" is 12 x 4 from (x - 6, y - 2).
    EXPECT_EQ(b.At(u(3) - 1, u(1) - 2), 0xC0C0C0u);
    EXPECT_EQ(b.At(u(3) + 1, u(25) + 1), 0xC0C0C0u);
    EXPECT_EQ(b.At(u(1) - 3, u(23) - 2), 0xC0C0C0u); // dealer label "120"
    EXPECT_EQ(b.At(u(3) - 6, u(3) - 2), 0xC0C0C0u);
    EXPECT_EQ(b.At(u(3) + 5, u(3) + 1), 0xC0C0C0u);
    EXPECT_EQ(b.At(u(5), u(3)), 0u); // no samples: an empty cell
    // The grid is drawn last, over the texts.
    EXPECT_EQ(b.At(u(14), 100), 0x404040u);
    EXPECT_EQ(b.At(100, u(2)), 0x404040u);
    EXPECT_EQ(b.At(u(24), u(24)), 0x404040u);
    EXPECT_EQ(b.At(u(24) + 1, u(24) + 1), 0u);
    EXPECT_EQ(b.At(u(2), u(1)), 0u); // the grid stops at u(2)
}

TEST(RemainingWorkTest, Text) {
    struct Case {
        double samples, seconds;
        const char *text;
    } cases[] = {
        {0, 0, "0   0:00:00"},
        {12, 90061, "12   1 day 1:01:01"},
        {5, 2 * 31557600.0, "5   2 years 0:00:00"},
        {7, 31557600.0 + 2 * 86400 + 59.9, "7   1 year 2 days 0:00:59"},
        {1234567.4, 86399, "1234567   23:59:59"},
    };
    for (const Case &c : cases) {
        char text[160];
        RemainingWorkText(c.samples, c.seconds, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(PanelTableTest, RemainingWorkSamplesAndPace) {
    DariType = 1;                            // target 0.004
    EXPECT_EQ(RemainingWorkSamples(1), 0.0); // nothing sampled: nothing to add
    Sample(1, 3, 4, 0.2, 0.008, 4);          // (2^2 - 1) x 4 = 12
    Sample(1, 5, 6, 0.2, 0.004, 9);          // at the target: nothing
    Sample(1, 7, 8, 0.2, 4.0, 2);            // 999,999 x 2 > 1,000,000: 200,000
    Sample(1, 9, 9, 0.2, 1e30, 0);           // no samples, huge error: nothing
    Sample(0, 3, 4, 0.2, 0.5, 100);          // another type
    EXPECT_DOUBLE_EQ(RemainingWorkSamples(1), 200012.0);
    EXPECT_EQ(RemainingWorkSeconds(10), 10.0); // no step yet: one second each
    StepCount = 4;
    StepTimeMs = 2000;
    EXPECT_EQ(RemainingWorkSeconds(10), 5.0);
}

TEST_F(PanelTableTest, BottomLinesSitInTheirStrips) {
    // Title and current work on, master: remaining work, title and current
    // work start at rows trunc(0.86 H), trunc(0.91 H), trunc(0.96 H); the
    // block glyph "A" puts its first pixel one row and column in.
    Header.DisplayOptions = kOptionTitle | kOptionCurrentWork | kOption3DView;
    std::strcpy(StatusLine, "A");
    const int W = 1000, H = 1000;
    PixelBuffer b(W, H, 0x777777);
    BeginTextContext();
    DrawRemainingWorkPanel(b.panel);
    DrawTitlePanel(b.panel);
    DrawCurrentWorkPanel(b.panel);
    EndTextContext();
    // The strips are cleared from column trunc(0.326 W) for trunc(0.673 W).
    EXPECT_EQ(b.At(325, 900), 0x777777u);
    EXPECT_EQ(b.At(326, 850), 0u);
    EXPECT_EQ(b.At(998, 999), 0u);
    EXPECT_EQ(b.At(999, 999), 0x777777u);
    EXPECT_EQ(b.At(500, 849), 0x777777u);
    // The status line "A": one block at (331, 961).
    EXPECT_EQ(b.At(331, 961), 0xC0C0C0u);
    EXPECT_EQ(b.At(330, 960), 0u);
    // An empty status line clears the strip and draws nothing.
    StatusLine[0] = 0;
    BeginTextContext();
    DrawCurrentWorkPanel(b.panel);
    EndTextContext();
    EXPECT_EQ(b.At(331, 961), 0u);
}

TEST_F(PanelTableTest, OverviewSquareSitsInTheMiddle) {
    // The square moves right by half the surplus width, rounded down.
    Header.DisplayOptions = kOptionOverview;
    struct Case {
        int width, height, left;
    } cases[] = {{300, 200, 50}, {301, 200, 50}, {203, 200, 1}, {201, 200, 0}, {200, 200, 0}};
    for (const Case &c : cases) {
        PixelBuffer b(c.width, c.height, 0x010203);
        DrawGraphicOverview(b.panel);
        for (int y = 0; y < c.height; y++) {
            ASSERT_EQ(b.At(c.left - 1, y), 0x010203u) << c.width; // the guard when left is 0
            ASSERT_EQ(b.At(c.left, y), 0u) << c.width << " " << y;
            ASSERT_EQ(b.At(c.left + c.height - 1, y), 0u) << c.width << " " << y;
            ASSERT_EQ(b.At(c.left + c.height, y), 0x010203u) << c.width << " " << y;
        }
    }
}

TEST_F(PanelTableTest, TitleNamesTheTypeOnItsRow) {
    // The title strip is rows trunc(0.9 H) to below 0.95 H; the text's box
    // starts at (trunc(0.33 W), trunc(0.91 H)), and a block glyph lights the
    // 3 x 4 pixels one row and column into its cell.
    const char *const titles[] = {
        "Percent Chance of Dealer Winning", "Expected Number of Game Points (Dealer minus Player)",
        "Expected 1 and 2 Winnings for Dealer", "Expected Number of Spread Points for Dealer"};
    const int W = 1000, H = 1000;
    for (int type = 0; type < 4; type++) {
        DariType = type;
        PixelBuffer b(W, H, 0x777777);
        BeginTextContext();
        DrawTitlePanel(b.panel);
        EndTextContext();
        std::string title = titles[type];
        int glyphs = 0;
        for (char ch : title)
            glyphs += ch != ' ' && ch != 'b'; // 'b' is drawn at half coverage
        int lit = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const PanelColour p = b.At(x, y);
                if (p != 0xC0C0C0) continue;
                lit++;
                EXPECT_TRUE(y >= 911 && y < 915 && x >= 331 && x < 331 + 3 * (int)title.size())
                    << type << ": " << x << "," << y;
            }
        EXPECT_EQ(lit, glyphs * 12) << type; // each non-blank glyph lights 3 x 4
        EXPECT_EQ(b.At(331, 911), 0xC0C0C0u) << type;
        EXPECT_EQ(b.At(500, 899), 0x777777u) << type; // the strip and nothing else is cleared
        EXPECT_EQ(b.At(500, 900), 0u) << type;
        EXPECT_EQ(b.At(500, 949), 0u) << type;
        EXPECT_EQ(b.At(500, 950), 0x777777u) << type;
    }
}
