// The 3-D surface view: grids built from the table, vertex lighting, the
// depth-tested fill and line, contour levels, the drawing's edge cases and
// the camera's orbit.
#include "display/overview.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "platform/runstate.h"
#include "tests/display_support.h"
#include "tests/test_support.h"
#include "view3d/camera.h"
#include "view3d/surface.h"
#include "view3d/surfacedraw.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {
const double Pi = 3.14159265358979323846;
const PanelColour Yellow = 0xFFFF00;

// A fresh table in a sandbox, the SurfaceWindow at (40, 60) and the camera
// as at start-up.
struct SurfaceTest : ::testing::Test {
    TableSandbox box;
    void SetUp() override {
        LoadProbTable();
        DariType = 0;
        SurfaceWindowDealer = 40;
        SurfaceWindowPone = 60;
        ResetSurfaceCamera();
    }
    void TearDown() override { ResetSurfaceCamera(); }
    // Vertex (i, j) of the window gets an estimate.
    void Sample(int i, int j, double mean, double err, int type = 0) {
        const int r = RecordIndex(type, SurfaceWindowDealer + i, SurfaceWindowPone + j);
        CurrentAccums[r].count = 1;
        EstimateRecords[r].mean = mean;
        EstimateRecords[r].err = err;
    }
    float At(int grid, int i, int j) { return SurfaceGrid(grid)[i * kGridSide + j]; }
};

int IsGrey(PanelColour c) {
    return (c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == (c >> 16) && c != 0;
}

// What a drawing holds: grey surface, yellow band, anything else (contours).
struct Census {
    int grey = 0, yellow = 0, other = 0;
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};

Census Count(const PixelBuffer &b) {
    Census c;
    for (int y = 0; y < b.h; y++)
        for (int x = 0; x < b.w; x++) {
            const PanelColour p = b.At(x, y);
            if (p == 0) continue;
            if (p == Yellow)
                c.yellow++;
            else if (IsGrey(p))
                c.grey++;
            else
                c.other++;
            c.minX = std::min(c.minX, x);
            c.maxX = std::max(c.maxX, x);
            c.minY = std::min(c.minY, y);
            c.maxY = std::max(c.maxY, y);
        }
    return c;
}

// The frame (right, up, back) and eye of the view's camera.
struct ViewFrame {
    double r[3], u[3], b[3], eye[3], f;
};

ViewFrame CurrentFrame() {
    CameraParameters c;
    Matrix m;
    EXPECT_EQ(DecomposeDLT(&SurfaceDlt, &c, &m), 0);
    ViewFrame f;
    for (int k = 0; k < 3; k++) {
        f.r[k] = -MatrixAt(&m, 0, k);
        f.u[k] = MatrixAt(&m, 1, k);
        f.b[k] = -MatrixAt(&m, 2, k);
    }
    f.eye[0] = c.X0 - 10;
    f.eye[1] = c.Y0 - 10;
    f.eye[2] = c.Z0;
    f.f = c.fx;
    return f;
}
} // namespace

TEST_F(SurfaceTest, GridsScaleBoundAndPropagate) {
    // Never built: the marker in the first value.
    EXPECT_LT(SurfaceGrids[0], -1e29f);
    struct Case {
        int type;
        double mean, err;
        float h, lower, upper;
    } cases[] = {
        {0, 0.7, 0.1, 1.0f, 0.5f, 1.5f},
        {1, 1.0, 0.5, 0.83f, 0.415f, 1.245f},
        {2, -2.0, 1.0, -2.5f, -2.5f, -1.25f}, // lower bound held at -2.5
        {3, 100.0, 50.0, 2.0f, 1.0f, 2.5f},   // upper bound held at 2.5
    };
    for (const Case &c : cases) {
        DariType = c.type;
        Sample(20, 0, c.mean, c.err, c.type); // a corner: nothing to its left or above
        BuildSurfaceGrids();
        EXPECT_FLOAT_EQ(At(kHeightGrid, 20, 0), c.h) << c.type;
        EXPECT_FLOAT_EQ(At(kLowerGrid, 20, 0), c.lower) << c.type;
        EXPECT_FLOAT_EQ(At(kUpperGrid, 20, 0), c.upper) << c.type;
    }

    // Bound propagation from one sampled vertex (type 0, L = 1, U = 1.5): the
    // lower bound spreads left along its row, the upper bound up its column.
    DariType = 0;
    Sample(7, 9, 0.75, 0.05);
    BuildSurfaceGrids();
    EXPECT_FLOAT_EQ(At(kLowerGrid, 7, 9), 1.0f);
    EXPECT_FLOAT_EQ(At(kLowerGrid, 7, 0), 1.0f);
    EXPECT_FLOAT_EQ(At(kLowerGrid, 7, 10), -2.5f);
    EXPECT_FLOAT_EQ(At(kLowerGrid, 6, 9), -2.5f);
    EXPECT_FLOAT_EQ(At(kUpperGrid, 0, 9), 1.5f);
    EXPECT_FLOAT_EQ(At(kUpperGrid, 8, 9), 2.5f);
    EXPECT_FLOAT_EQ(At(kUpperGrid, 7, 8), 2.5f);
    EXPECT_EQ(At(kHeightGrid, 7, 8), kNoSample);
    EXPECT_EQ(At(kHeightGrid, 0, 0), kNoSample);
    EXPECT_GT(SurfaceGrids[0], -1e29f); // built now, though without a sample

    // An estimate above the upper bound pushed in from below is drawn at that
    // bound; one below the lower bound pushed in from the right at that one.
    Sample(3, 3, 0.9, 0.4);   // H = 2.0, L = 0, U = 2.5
    Sample(4, 3, 0.6, 0.01);  // U = 0.55 below it
    Sample(3, 12, 0.1, 0.4);  // H = -2.0, L = -2.5, U = 0
    Sample(3, 13, 0.4, 0.01); // L = -0.55 right of it
    BuildSurfaceGrids();
    EXPECT_FLOAT_EQ(At(kHeightGrid, 3, 3), At(kUpperGrid, 4, 3));
    EXPECT_NEAR(At(kHeightGrid, 3, 3), 0.55, 1e-6);
    EXPECT_NEAR(At(kHeightGrid, 3, 12), -0.55, 1e-6);
    // The window's origin decides which records are read.
    SurfaceWindowDealer = 41;
    BuildSurfaceGrids();
    EXPECT_EQ(At(kHeightGrid, 7, 9), kNoSample);
    EXPECT_FLOAT_EQ(At(kHeightGrid, 6, 9), 1.25f);
}

TEST_F(SurfaceTest, ShadingFromTheLocalNormalsAndTheCamera) {
    // Slopes rising with the row, with the column, and flat; vertex (0, 0)
    // stands alone.
    for (int i = 0; i < kGridSide; i++)
        for (int j = 0; j < kGridSide; j++)
            if (i + j > 0) Sample(i, j, 0.5, 0.01);
    BuildSurfaceGrids();
    float *h = SurfaceGrid(kHeightGrid);
    h[0] = kNoSample;
    ShadeSurface();
    const double *light = SurfaceLight;
    // The initial frame's (u + b - r) / sqrt 3.
    EXPECT_NEAR(light[0], (0.7071 - 0.3536 + 0.6124) / std::sqrt(3.0), 1e-4);
    EXPECT_NEAR(light[1], (-0.7071 - 0.3536 + 0.6124) / std::sqrt(3.0), 1e-4);
    EXPECT_NEAR(light[2], (0.8660 + 0.5) / std::sqrt(3.0), 1e-4);
    EXPECT_FLOAT_EQ(At(kShadeGrid, 10, 10), (float)light[2]);
    EXPECT_EQ(At(kShadeGrid, 0, 0), 0.0f);

    h[0] = 0;
    for (int i = 0; i < kGridSide; i++)
        for (int j = 0; j < kGridSide; j++)
            h[i * kGridSide + j] = (float)(0.1 * i);
    ShadeSurface();
    const double n = std::sqrt(1.01);
    EXPECT_NEAR(At(kShadeGrid, 10, 10), (-0.1 * light[0] + light[2]) / n, 1e-6);
    // Rising with the column: the local frame counts columns negatively and
    // its normal is used as it is.
    for (int i = 0; i < kGridSide; i++)
        for (int j = 0; j < kGridSide; j++)
            h[i * kGridSide + j] = (float)(0.1 * j);
    ShadeSurface();
    EXPECT_NEAR(At(kShadeGrid, 10, 10), (0.1 * light[1] + light[2]) / n, 1e-6);
    // A vertex whose neighbours all lack samples gets no triangle.
    for (int v = 0; v < kGridVertices; v++)
        h[v] = kNoSample;
    h[5 * kGridSide + 5] = 1.0f;
    ShadeSurface();
    EXPECT_EQ(At(kShadeGrid, 5, 5), 0.0f);
}

TEST(DepthTest, FillsLoseToLinesAndEarlierFillsAtEqualDepth) {
    PixelBuffer b(40, 30);
    std::vector<uint16_t> depths(40 * 30, 0xFFFF);
    const DepthVertex a = {2, 2, 1000, 100}, c = {37, 5, 1000, 100}, d = {10, 27, 1000, 100};
    // A line first, then a fill at the same depth: the line stays.
    DepthLine(b.panel, depths.data(), 0, 15, 1000, 39, 15, 1000, 0xFF0000, 1);
    DepthFill(b.panel, depths.data(), a, c, d);
    EXPECT_EQ(b.At(12, 15), 0xFF0000u);
    EXPECT_EQ(b.At(12, 10), 0x646464u); // shade 100
    // A line at the fill's depth is drawn over it.
    DepthLine(b.panel, depths.data(), 12, 0, 1000, 12, 29, 1000, 0x00FF00, 1);
    EXPECT_EQ(b.At(12, 10), 0x00FF00u);
    // A second fill at equal depth loses to the first, a nearer one wins.
    const DepthVertex e = {2, 2, 1000, 200}, f = {37, 5, 1000, 200}, g = {10, 27, 1000, 200};
    DepthFill(b.panel, depths.data(), e, f, g);
    EXPECT_EQ(b.At(8, 8), 0x646464u);
    const DepthVertex p = {2, 2, 900, 200}, q = {37, 5, 900, 200}, r = {10, 27, 900, 200};
    DepthFill(b.panel, depths.data(), p, q, r);
    EXPECT_EQ(b.At(8, 8), 0xC8C8C8u);
    EXPECT_EQ(b.At(12, 15), 0xC8C8C8u);
    // A farther line stays hidden.
    DepthLine(b.panel, depths.data(), 0, 8, 950, 39, 8, 950, 0x0000FF, 1);
    EXPECT_EQ(b.At(8, 8), 0xC8C8C8u);
    // Nothing leaves the panel.
    const Census c2 = Count(b);
    EXPECT_EQ(b.CountNot(0), c2.grey + c2.other + c2.yellow);
}

TEST(DepthTest, ClippingAndWideLines) {
    PixelBuffer b(20, 10);
    std::vector<uint16_t> depths(20 * 10, 0xFFFF);
    // A triangle reaching out of every side, and one wholly above the panel.
    DepthFill(b.panel, depths.data(), {-30, -8, 500, 10}, {60, -2, 500, 10}, {5, 40, 500, 10});
    DepthFill(b.panel, depths.data(), {0, -20, 100, 10}, {19, -20, 100, 10}, {5, -1, 100, 250});
    const int inside = Count(b).grey;
    EXPECT_GT(inside, 150);
    EXPECT_EQ(b.CountNot(0), inside); // the guard border is untouched
    // A width-2 line covers three of the four pixels around each point.
    PixelBuffer w(20, 10);
    std::vector<uint16_t> wd(20 * 10, 0xFFFF);
    DepthLine(w.panel, wd.data(), 5, 5, 300, 5, 5, 300, 0xFF0000, 2);
    EXPECT_EQ(w.At(4, 4), 0xFF0000u);
    EXPECT_EQ(w.At(5, 4), 0xFF0000u);
    EXPECT_EQ(w.At(4, 5), 0xFF0000u);
    EXPECT_EQ(w.CountNot(0), 3);
    // Too long: nothing.
    DepthLine(w.panel, wd.data(), -10000, 3, 300, 10001, 6, 300, 0x00FF00, 1);
    EXPECT_EQ(w.CountNot(0), 3);
}

TEST(ContourTest, LevelIndexColourAndWidth) {
    // Blue below zero, darkening downwards; green at zero; red above,
    // darkening upwards; the ends and zero drawn two pixels wide.
    struct Case {
        double level;
        PanelColour colour;
        int width;
    } cases[] = {
        {-2.5, 0x00007F, 2}, {-2.0, 0x00009F, 1}, {-1.5, 0x0000BF, 1}, {-1.0, 0x0000DF, 1},
        {-0.5, 0x0000FF, 1}, {0.0, 0x00FF00, 2},  {0.5, 0xFF0000, 1},  {1.0, 0xDF0000, 1},
        {1.5, 0xBF0000, 1},  {2.0, 0x9F0000, 1},  {2.5, 0x7F0000, 2},
    };
    int k = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(ContourLevelIndex(c.level), k) << c.level;
        EXPECT_EQ(ContourColour[k], c.colour) << c.level;
        EXPECT_EQ(ContourWidth[k], c.width) << c.level;
        k++;
    }
}

TEST_F(SurfaceTest, DrawingEdgeCases) {
    // No samples: only the two yellow grids, flat at -2.5 and 2.5.
    BuildSurfaceGrids();
    ShadeSurface();
    PixelBuffer empty(600, 512, 0x123456);
    DrawSurfaceView(empty.panel);
    const Census e = Count(empty);
    EXPECT_GT(e.yellow, 2000);
    EXPECT_EQ(e.grey, 0);
    EXPECT_EQ(e.other, 0);
    // The panel was cleared; the guard border around it was not touched.
    EXPECT_EQ(empty.CountNot(0) - e.yellow, 608 * 520 - 600 * 512);

    // One sampled vertex: no cell has four corners, so no surface, but the
    // band moves.
    Sample(10, 10, 0.5, 0.01);
    BuildSurfaceGrids();
    ShadeSurface();
    PixelBuffer single(601, 511); // an odd number of depth cells
    DrawSurfaceView(single.panel);
    const Census s = Count(single);
    EXPECT_EQ(s.grey, 0);
    EXPECT_EQ(s.other, 0);
    EXPECT_NE(s.yellow, e.yellow);

    // The whole window sampled on a slope from -2.5 to 2.5 along the rows:
    // a lit surface with all eleven contour levels.
    for (int i = 0; i < kGridSide; i++)
        for (int j = 0; j < kGridSide; j++)
            Sample(i, j, i / 20.0, 0.01);
    BuildSurfaceGrids();
    ShadeSurface();
    PixelBuffer full(600, 512);
    DrawSurfaceView(full.panel);
    const Census f = Count(full);
    EXPECT_GT(f.grey, 20000);
    EXPECT_GT(f.other, 500);
    for (PanelColour c : ContourColour) {
        int found = 0;
        for (int y = 0; y < 512 && !found; y++)
            for (int x = 0; x < 600 && !found; x++)
                found = full.At(x, y) == c;
        EXPECT_TRUE(found) << std::hex << c;
    }
    // The pivot sits in the middle of the panel.
    EXPECT_NEAR((f.minX + f.maxX) / 2.0, 300, 40);
}

TEST_F(SurfaceTest, NarrowPanelKeepsTheScaleOfItsWidth) {
    for (int i = 0; i < kGridSide; i++)
        for (int j = 0; j < kGridSide; j++)
            Sample(i, j, 0.5 + 0.02 * ((i * 7 + j * 3) % 11), 0.05);
    BuildSurfaceGrids();
    ShadeSurface();
    PixelBuffer square(300, 300), tall(300, 600);
    DrawSurfaceView(square.panel);
    ResetSurfaceCamera();
    DrawSurfaceView(tall.panel);
    const Census a = Count(square), b = Count(tall);
    ASSERT_GT(a.grey, 1000);
    // The same picture, 150 rows lower.
    EXPECT_NEAR(b.minX, a.minX, 1);
    EXPECT_NEAR(b.maxX, a.maxX, 1);
    EXPECT_NEAR(b.minY, a.minY + 150, 1);
    EXPECT_NEAR(b.maxY, a.maxY + 150, 1);
    EXPECT_NEAR(b.grey, a.grey, a.grey / 100);
    // A wide panel is scaled by its height.
    PixelBuffer wide(600, 300);
    ResetSurfaceCamera();
    DrawSurfaceView(wide.panel);
    const Census c = Count(wide);
    EXPECT_NEAR(c.maxX - c.minX, a.maxX - a.minX, 1);
    EXPECT_NEAR(c.minX, a.minX + 150, 1);
}

TEST_F(SurfaceTest, OrbitTurnsAroundThePivot) {
    // The first step draws a random azimuth and then a random tilt.
    SeedRandom(12345);
    uint32_t s = 12345;
    s = s * 1103515245u + 12345u;
    s = s * 1103515245u + 12345u;
    const double firstTilt = ((s >> 16) & 0x7FFF) * (Pi / 2) / 32767;
    ASSERT_LT(firstTilt, 1.5);

    RotateSurfaceCamera();
    const double step = 0.43 * Pi / 180;
    EXPECT_DOUBLE_EQ(SurfaceTilt, firstTilt + step);
    EXPECT_EQ(SurfaceFirstRotation, 0);

    // Rescale once to 600 x 512, then orbit through both ends of the tilt
    // swing, many times over the azimuths where single terms of the DLT
    // vanish.
    PixelBuffer panel(600, 512);
    BuildSurfaceGrids();
    DrawSurfaceView(panel.panel);
    double lastAzimuth = 0, tilt = SurfaceTilt, tiltStep = step;
    int sawTop = 0, sawBottom = 0;
    for (int tick = 0; tick < 2500; tick++) {
        RotateSurfaceCamera();
        tilt += tiltStep;
        if (tilt < 0) tilt = 0, tiltStep = -tiltStep, sawBottom = 1;
        if (tilt > Pi / 2) tilt = Pi / 2, tiltStep = -tiltStep, sawTop = 1;
        ASSERT_DOUBLE_EQ(SurfaceTilt, tilt) << tick;
        const ViewFrame f = CurrentFrame();
        // The camera's tilt from the vertical follows the swing.
        ASSERT_NEAR(std::acos(std::fmin(1.0, f.b[2])), tilt, 2e-4) << tick;
        const double distance =
            std::sqrt(f.eye[0] * f.eye[0] + f.eye[1] * f.eye[1] + f.eye[2] * f.eye[2]);
        ASSERT_NEAR(distance, 658.6, 0.01) << tick;
        ASSERT_NEAR(f.f, 11462.36, 1.0) << tick;
        const double q = SurfaceDlt.L[8] * 10 + SurfaceDlt.L[9] * 10 + 1;
        ASSERT_NEAR((SurfaceDlt.L[0] * 10 + SurfaceDlt.L[1] * 10 + SurfaceDlt.L[3]) / q, 300, 0.5);
        ASSERT_NEAR((SurfaceDlt.L[4] * 10 + SurfaceDlt.L[5] * 10 + SurfaceDlt.L[7]) / q, 256, 0.5);
        // 2 degrees of azimuth per tick, read off the viewing direction
        // wherever it has a clear horizontal part.
        const double azimuth = std::atan2(f.b[1], f.b[0]);
        if (tick > 0 && tilt > 0.1 && tilt - tiltStep > 0.1) {
            double turn = azimuth - lastAzimuth;
            if (turn > Pi) turn -= 2 * Pi;
            if (turn < -Pi) turn += 2 * Pi;
            ASSERT_NEAR(turn, -2 * Pi / 180, 1e-3) << tick; // clockwise seen from above
        }
        lastAzimuth = azimuth;
    }
    EXPECT_TRUE(sawTop);
    EXPECT_TRUE(sawBottom);
}

TEST_F(SurfaceTest, NearerFacesHideFartherOnes) {
    // A scene of walls and a spike, and the same scene turned half a circle
    // about the pivot's vertical, seen by the camera turned the same way:
    // the two pictures are one. The cells are drawn in one fixed order, far
    // to near for one camera and near to far for the other, so only the
    // depth test can make them agree.
    auto height = [](int i, int j) {
        if (i == 4) return 1.0;                 // a wall across the rows
        if (j == 6 && i >= 8) return 0.9;       // a wall along a column
        if (i == 12 && j == 14) return 1.0;     // a spike
        return 0.25 + 0.01 * ((i * 3 + j) % 7); // a rough floor
    };
    auto render = [&](bool turned) {
        for (int i = 0; i < kGridSide; i++)
            for (int j = 0; j < kGridSide; j++) {
                const int si = turned ? 20 - i : i, sj = turned ? 20 - j : j;
                Sample(i, j, height(si, sj), 10); // the band lies flat at the bounds
            }
        ResetSurfaceCamera();
        if (turned) {
            const double tilt = SurfaceTilt;
            const double steps[3][3] = {{-tilt, 0, 0}, {0, 0, Pi}, {tilt, 0, 0}};
            for (auto &angles : steps)
                ASSERT_EQ(ManipulateCamera(nullptr, angles, nullptr, 0, 0, &SurfaceCamera,
                                           &SurfaceDlt, &SurfaceDlt),
                          0);
        }
        BuildSurfaceGrids();
        ShadeSurface();
    };
    PixelBuffer a(600, 512), b(600, 512);
    render(false);
    DrawSurfaceView(a.panel);
    render(true);
    DrawSurfaceView(b.panel);
    const Census ca = Count(a);
    ASSERT_GT(ca.grey, 20000);
    int differ = 0, lit = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 600; x++) {
            lit += a.At(x, y) != 0 || b.At(x, y) != 0;
            // Rounding differs at the edges by a step of the shade or a pixel.
            const PanelColour p = a.At(x, y), q = b.At(x, y);
            const int close =
                IsGrey(p) && IsGrey(q) && std::abs((int)(p & 0xFF) - (int)(q & 0xFF)) <= 3;
            differ += p != q && !close;
        }
    EXPECT_LT(differ, lit / 200) << differ << " of " << lit;
}
