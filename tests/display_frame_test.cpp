// The frame composition: height factor and panel places, the 2-D refresh
// rule, the 3-D view's redraws, black and corner-icon modes, and the render
// tool that writes a composed frame as a PNG.
#include "display/draw.h"
#include "display/frame.h"
#include "display/options.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "platform/images.h"
#include "platform/runstate.h"
#include "tests/display_support.h"
#include "tests/test_support.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

TEST(FrameLayoutTest, HeightFactor) {
    struct Case {
        uint32_t options;
        int master;
        double k;
    } cases[] = {
        {kOptionOverview, 0, 1.0},
        {kOptionCurrentWork, 0, 0.9500000000000001},
        {kOptionCurrentWork | kOptionTitle, 0, 0.9},
        {kOptionTitle, 0, 0.9},
        {kOption3DView | kOptionCurrentWork, 0, 0.9500000000000001},
        {kOption3DView | kOptionCurrentWork, 1, 0.9},
        {kOption3DView | kOptionCurrentWork, 2, 0.9},
        {kDefaultDisplayOptions, 1, 0.85},
        {kOption3DView | kOptionTitle, 1, 0.9}, // no current work: no cut
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HeightFactor(c.options, c.master), c.k) << std::hex << c.options;
        FrameLayout l;
        ComputeFrameLayout(1000, 1000, c.options, c.master, &l);
        EXPECT_EQ(l.fullRows, (int)(1000 * c.k));
    }
    // The fractions one unit in the last place above the nearest doubles.
    EXPECT_EQ(kLeftColumn, std::nextafter(0.326, 1.0));
    EXPECT_EQ(kOverviewRows, std::nextafter(0.408, 1.0));
    EXPECT_EQ(kPrecisionTop, std::nextafter(0.704, 1.0));
    EXPECT_EQ(kCurrentWorkFactor, std::nextafter(0.95, 1.0));
}

TEST(FrameLayoutTest, PanelPlaces) {
    FrameLayout l;
    // The overview alone: the whole width and the full-height rows.
    ComputeFrameLayout(1024, 768, kOptionOverview | kOptionCurrentWork, 0, &l);
    EXPECT_EQ(l.overview.width, 1024);
    EXPECT_EQ(l.overview.height, 729);
    // With the 3-D view it shrinks to the left column; the view takes the rest.
    ComputeFrameLayout(1024, 768, kOptionOverview | kOption3DView, 0, &l);
    EXPECT_EQ(l.overview.width, 333);
    EXPECT_EQ(l.overview.height, 313);
    EXPECT_EQ(l.view.x, 333);
    EXPECT_EQ(l.view.width, 1024 - 333);
    EXPECT_EQ(l.view.height, 768);
    // The 3-D view alone starts at column 0.
    ComputeFrameLayout(1024, 768, kOption3DView, 0, &l);
    EXPECT_EQ(l.view.x, 0);
    // A statistics panel alone gets the full frame.
    ComputeFrameLayout(1024, 768, kOptionPrecision | kOptionTitle, 0, &l);
    EXPECT_EQ(l.precision.y, 0);
    EXPECT_EQ(l.precision.width, 1024);
    EXPECT_EQ(l.precision.height, 691);
    // The left column: 40.8 %, 29.6 %, 29.6 %, with the last-bit fractions
    // deciding at H = 625 (254.99999999999997 without) and H = 2875.
    ComputeFrameLayout(1000, 625, kDefaultDisplayOptions, 0, &l);
    EXPECT_EQ(l.overview.height, 255);
    EXPECT_EQ(l.numerical.y, 255);
    EXPECT_EQ(l.numerical.height, 185);
    EXPECT_EQ(l.precision.y, 440);
    ComputeFrameLayout(1000, 2875, kDefaultDisplayOptions, 0, &l);
    EXPECT_EQ(l.precision.y, 2024);
}

TEST(CornerIconTest, ModeIconsAndCadence) {
    EXPECT_TRUE(IsCornerIconMode(0));
    EXPECT_TRUE(IsCornerIconMode(kOptionRotate | kOptionConnectionMask | kOptionTransmitWindow));
    EXPECT_TRUE(IsCornerIconMode(kDefaultDisplayOptions | kOptionCornerIcon));
    EXPECT_FALSE(IsCornerIconMode(kOptionBlack));
    EXPECT_FALSE(IsCornerIconMode(kOptionSystemTray));

    struct Case {
        int advance, tick, icon;
    } cases[] = {
        {1, 1, 101}, {1, 6, 102}, {1, 11, 101}, {1, 2, 0}, {1, 5, 0}, {0, 7, 102}, {0, 3, 101},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CornerIconDue(c.advance, c.tick), c.icon);

    const uint8_t *a = CornerIconPixels(101), *b = CornerIconPixels(102);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CornerIconPixels(100), nullptr);
    EXPECT_NE(std::memcmp(a, b, 64 * 64 * 4), 0);
    int opaque = 0, clear = 0;
    for (int i = 0; i < 64 * 64; i++) {
        opaque += a[4 * i + 3] == 255;
        clear += a[4 * i + 3] == 0;
    }
    EXPECT_GT(opaque, 1000);
    EXPECT_GT(clear, 100);

    PixelBuffer frame(100, 80, 0, 4, true);
    DrawCornerIcon(frame.panel, 101);
    int changed = 0;
    for (int y = -4; y < 84; y++)
        for (int x = -4; x < 104; x++) {
            if (x >= 0 && x < 64 && y >= 0 && y < 64)
                changed += frame.At(x, y) != 0;
            else
                ASSERT_EQ(frame.At(x, y), 0u);
        }
    EXPECT_GT(changed, 1000);
}

namespace {
// A table with every type-0 position sampled, a 400 x 300 frame and the
// block glyphs.
struct ComposeTest : ::testing::Test {
    TableSandbox box;
    BlockTextScope blocks;
    void SetUp() override {
        LoadProbTable();
        for (int p = 0; p < kPositions; p++) {
            CurrentAccums[p] = {0.25 * (p % 5), 0.25 * (p % 5), 1};
            ComputeEstimate(&CurrentAccums[p], &EstimateRecords[p]);
        }
        DariType = 0;
        MasterMode = 0;
        CurrentDealer = 60;
        CurrentPone = 30;
        std::strcpy(StatusLine, "AAAA");
        Header.DisplayOptions = kDefaultDisplayOptions;
        ASSERT_EQ(CreateFrameBuffer(400, 300, 0), 1);
    }
    void TearDown() override {
        FreeFrameBuffer();
        StatusLine[0] = 0;
    }
    // Non-black pixels of the frame in a rectangle.
    int Lit(int x0, int y0, int x1, int y1) {
        Panel p = FramePanel();
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const uint8_t *q = p.origin + (ptrdiff_t)y * p.stride + x * 3;
                n += (q[0] | q[1] | q[2]) != 0;
            }
        return n;
    }
    void Clear() { std::memset(FrameBuffer + 40, 0, (size_t)RowStride * FrameHeight); }
};
} // namespace

TEST_F(ComposeTest, RefreshDrawsThePanelsInTheirPlaces) {
    ComposeFrame(2, 0);
    EXPECT_EQ(LastFrameRefreshed2D, 1);
    // Left column: overview 130 x 122, numerical and precision 130 x 88 below.
    EXPECT_GT(Lit(0, 0, 130, 122), 5000);
    EXPECT_GT(Lit(0, 122, 130, 211), 200);
    EXPECT_GT(Lit(0, 211, 130, 300), 200);
    // Title row trunc(0.91 H) = 273 and current work trunc(0.96 H) = 288,
    // both from column trunc(0.33 W) = 132.
    EXPECT_GT(Lit(132, 270, 400, 285), 0);
    EXPECT_GT(Lit(132, 288, 400, 300), 0);
    // The 3-D view fills the right-hand panel; without it nothing is there.
    EXPECT_GT(Lit(131, 0, 400, 270), 0);
    Clear();
    Header.DisplayOptions = kDefaultDisplayOptions & ~kOption3DView;
    ComposeFrame(2, 0);
    EXPECT_EQ(Lit(131, 0, 400, 270), 0);
    EXPECT_EQ(Lit(130, 0, 132, 300), 0);
}

TEST_F(ComposeTest, BetweenRefreshesOnlyTheCurrentWorkLine) {
    ComposeFrame(3, 0);
    EXPECT_EQ(LastFrameRefreshed2D, 0);
    EXPECT_EQ(Lit(0, 0, 400, 285), 0);
    EXPECT_GT(Lit(132, 285, 400, 300), 0);
    // A re-made FrameBuffer forces the refresh once a step has run.
    Clear();
    ComposeFrame(3, 1);
    EXPECT_EQ(LastFrameRefreshed2D, 1);
    StatusLine[0] = 0;
    ComposeFrame(3, 1);
    EXPECT_EQ(LastFrameRefreshed2D, 0);
    ComposeFrame(102, 0);
    EXPECT_EQ(LastFrameRefreshed2D, 1);
}

TEST_F(ComposeTest, BlackDrawsNothing) {
    Header.DisplayOptions = kDefaultDisplayOptions | kOptionBlack;
    MasterMode = 1;
    ComposeFrame(2, 1);
    EXPECT_EQ(Lit(0, 0, 400, 300), 0);
    EXPECT_EQ(LastFrameRefreshed2D, 0);
}

TEST_F(ComposeTest, ViewRedrawsAndRemainingWork) {
    // A refresh builds the grids and draws the view.
    ComposeFrame(2, 0);
    EXPECT_EQ(LastFrameDrewView, 1);
    // A built grid is redrawn between refreshes while it rotates, also when
    // its first vertex lies below 0.
    SurfaceGrids[0] = -2.0f;
    ComposeFrame(3, 0);
    EXPECT_EQ(LastFrameDrewView, 1);
    Header.DisplayOptions = kDefaultDisplayOptions & ~kOptionRotate;
    ComposeFrame(3, 0);
    EXPECT_EQ(LastFrameDrewView, 0);
    ComposeFrame(2, 0);
    EXPECT_EQ(LastFrameDrewView, 1);
    // On a master the remaining-work line sits above the title, at row
    // trunc(0.86 H) = 258, whenever the view is drawn.
    Clear();
    MasterMode = 2;
    Header.DisplayOptions = kDefaultDisplayOptions;
    ComposeFrame(3, 0);
    EXPECT_GT(Lit(132, 255, 400, 270), 0);
    Clear();
    SurfaceGrids[0] = -1e30f;
    ComposeFrame(3, 0);
    EXPECT_EQ(Lit(132, 255, 400, 270), 0);
}

#ifndef _WIN32 // starts a Linux program
namespace {
int RunTool(const std::string &args) {
    std::string command = std::string(BRELTO_TOOL_PATH) + " " + args + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(RenderToolTest, WritesTheComposedFrame) {
    TempDir dir;
    // A table whose type-0 records all hold one win: the map is dark red.
    std::vector<unsigned char> bytes(kProbFileBytes, 0);
    TableHeader h{};
    std::strcpy(h.Tag, kProbTableTag);
    h.DisplayOptions = kOptionOverview | kOptionNumerical;
    std::memcpy(bytes.data(), &h, sizeof h);
    auto *current = (AccumRecord *)(bytes.data() + kCurrentOffset);
    for (int p = 0; p < kPositions; p++)
        current[p] = {1.0, 1.0, 1};
    WriteWholeFile(dir / "t.dat", bytes);

    const std::string out = dir / "frame.png";
    ASSERT_EQ(RunTool("render --table " + dir / "t.dat" + " --out " + out +
                      " --size 300x200 --dealer 0 --pone 0"),
              0);
    uint8_t *rgba = nullptr;
    int w = 0, hgt = 0;
    ASSERT_EQ(ReadPngRgba(out.c_str(), &rgba, &w, &hgt), 1);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(hgt, 200);
    auto at = [&](int x, int y) {
        const uint8_t *p = rgba + (y * w + x) * 4;
        return (PanelColour)p[0] << 16 | (PanelColour)p[1] << 8 | p[2];
    };
    // The overview's 81 x 81 square (bits 0 and 1: 0.326 x 0.408 of the
    // frame) is red; the numerical statistics lie below it.
    EXPECT_EQ(at(40, 40), 0x5F0000u);
    EXPECT_EQ(at(200, 40), 0u);
    std::free(rgba);

    // Options from the command line: corner-icon mode shows the icon.
    ASSERT_EQ(RunTool("render --table " + dir / "t.dat" + " --out " + out +
                      " --size 100x100 --options 1000 --tick 0"),
              0);
    ASSERT_EQ(ReadPngRgba(out.c_str(), &rgba, &w, &hgt), 1);
    int lit = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++) {
            if (x < 64 && y < 64)
                lit += at(x, y) != 0;
            else
                ASSERT_EQ(at(x, y), 0u);
        }
    EXPECT_GT(lit, 1000);
    std::free(rgba);

    EXPECT_EQ(RunTool("render --table " + dir / "t.dat" + " --out " + out + " --size 0x5"), 2);
    EXPECT_EQ(RunTool("render --table " + dir / "t.dat" + " --out " + out + " --dealer 3"), 2);
    EXPECT_EQ(RunTool("render --table " + dir / "missing.dat" + " --out " + out), 1);
    WriteWholeFile(dir / "bad.dat", std::vector<unsigned char>(300, 'x'));
    EXPECT_EQ(RunTool("render --table " + dir / "bad.dat" + " --out " + out), 1);
}
#endif
