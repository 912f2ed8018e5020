// The 3-D surface view: height and error-band grids built from the table for
// the SurfaceWindow, vertex lighting from the camera, the depth-buffered
// drawing of the surface, its error band and contours, and the orbit of the
// camera around the middle of the grid.
#include "view3d/surface.h"
#include "display/draw.h"
#include "display/overview.h"
#include "engine/memblocks.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "platform/runstate.h"
#include "view3d/camera.h"
#include "view3d/surfacedraw.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {
const double Pi = 3.14159265358979323846;
// Start of SurfaceTilt, the angle about the right axis that RotateSurfaceCamera takes off to look
// straight down and then puts back: 60 degrees.
const double kTiltStart = Pi / 3;
// Change of tilt per rotation (0.43 degrees); RotateSurfaceCamera flips its sign at each end of
// the tilt range.
const double kTiltStepStart = 0.43 * Pi / 180;
// Turn about the back axis on every rotation after the first.
const double kAzimuthStep = -2.0 * Pi / 180;
// Grid values above this mark empty vertices, and Valid is false for them.
const float kInvalidAbove = 1e29f;
// DepthFill skips triangles whose rows, from the top vertex to the clipped bottom, number more
// than this.
const int kMaxSpanRows = 10000;
// DepthLineOnce skips lines longer than this on either axis, so points held at kFarPixel never
// cost millions of steps.
const int kMaxLineSteps = 10000;
// Cap on the depth bias DepthFill adds to each fill, in 24.8 fixed point.
const int kMaxFillBias = 25499;
const PanelColour kBandColour = 0xFFFF00;
// Projected coordinates beyond this are held there: nothing that far out is
// drawn, and the fixed-point arithmetic stays within range.
const double kFarPixel = 1 << 20;

inline int Valid(float v) { return !(v > kInvalidAbove); }

// Writes three bytes, low byte of the colour first, with no bounds check: every caller clips x and
// y to the panel first.
inline void PutPixel(const Panel &panel, int x, int y, PanelColour colour) {
    uint8_t *p = panel.origin + (ptrdiff_t)y * panel.stride + (ptrdiff_t)x * 3;
    p[0] = (uint8_t)colour;
    p[1] = (uint8_t)(colour >> 8);
    p[2] = (uint8_t)(colour >> 16);
}

// Light from the viewer's side, above and to the left: (u + b - r) / sqrt 3.
// The decomposition's rows are -r, u and -b.
int LightFromCamera(const Dlt *dlt, double light[3]) {
    CameraParameters camera;
    Matrix r;
    // On a DLT that does not decompose, returns 0 and leaves `light` as it was.
    if (DecomposeDLT(dlt, &camera, &r)) return 0;
    // Rows 0 + 1 - 2 give -r + u + b; the three rows are orthonormal, so the sum has length sqrt 3
    // and dividing makes it a unit vector.
    for (int k = 0; k < 3; k++)
        light[k] = (MatrixAt(&r, 0, k) + MatrixAt(&r, 1, k) - MatrixAt(&r, 2, k)) / std::sqrt(3.0);
    return 1;
}

// Axis 0, 1 and 2 are the camera's right, up and back axes, as ManipulateCamera takes them; only
// one angle is non-zero.
void TurnCamera(int axis, double angle) {
    double angles[3] = {0, 0, 0};
    angles[axis] = angle;
    // A camera that does not decompose keeps its last state.
    ManipulateCamera(nullptr, angles, nullptr, 0, 0, &SurfaceCamera, &SurfaceDlt, &SurfaceDlt);
}

// The unit normal of one triangle in the local frame, added to `sum`.
void AddNormal(double sum[3], const double p0[3], const double p1[3], const double p2[3]) {
    double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    NormaliseVector(a);
    NormaliseVector(b);
    double n[3];
    // Normalising n gives each triangle weight one in the sum; a degenerate triangle gives a zero
    // normal and adds nothing.
    CrossProduct(n, a, b);
    NormaliseVector(n);
    sum[0] = sum[0] + n[0];
    sum[1] = sum[1] + n[1];
    sum[2] = sum[2] + n[2];
}

// Pixel position, and depth from 100 (nearest) to 65235 (farthest) as DrawSurfaceView scales it.
struct Projected {
    int x, y, depth;
};

// NaN falls to the first test and becomes -kFarPixel; values in range are truncated toward zero.
int ClampPixel(double v) {
    if (!(v > -kFarPixel)) return (int)-kFarPixel;
    if (v > kFarPixel) return (int)kFarPixel;
    return (int)v;
}

// Depth-tested plot of one line pixel (depth in 24.8 fixed point).
inline void PlotLinePixel(const Panel &panel, uint16_t *depths, int x, int y, int64_t depth,
                          PanelColour colour) {
    // Non-positive depths are not drawn. The integer part is capped at 0xFFFF, and the pixel is
    // drawn at equal depth too, so a line wins ties with what is already stored.
    if (depth <= 0) return;
    int64_t z = depth >> 8;
    if (z > 0xFFFF) z = 0xFFFF;
    uint16_t &stored = depths[(size_t)y * panel.width + x];
    if (z > stored) return;
    stored = (uint16_t)z;
    PutPixel(panel, x, y, colour);
}

void DepthLineOnce(const Panel &panel, uint16_t *depths, int x0, int y0, int d0, int x1, int y1,
                   int d1, PanelColour colour) {
    const int dx = x1 - x0, dy = y1 - y0;
    // Both ends are in pixels but may lie off the panel; only what falls inside is drawn.
    if (std::abs(dx) > kMaxLineSteps || std::abs(dy) > kMaxLineSteps) return;
    const int w = panel.width, h = panel.height;
    // A single point takes the nearer of the two depths, scaled to 24.8.
    if (dx == 0 && dy == 0) {
        if (x0 >= 0 && x0 < w && y0 >= 0 && y0 < h)
            PlotLinePixel(panel, depths, x0, y0, (int64_t)(d0 < d1 ? d0 : d1) * 256, colour);
        return;
    }
    // When |dx| equals |dy| the line steps along y.
    const int xMajor = std::abs(dy) < std::abs(dx);
    // Step along the major axis a from a0 to a1 with the minor coordinate b
    // in 16.16 and the depth in 24.8 fixed point.
    int a0 = xMajor ? x0 : y0, a1 = xMajor ? x1 : y1;
    int b0 = xMajor ? y0 : x0, b1 = xMajor ? y1 : x1;
    int e0 = d0, e1 = d1;
    // The ends are swapped so that the major coordinate rises, with the minor coordinate and depth
    // following.
    if (a0 > a1) {
        std::swap(a0, a1);
        std::swap(b0, b1);
        std::swap(e0, e1);
    }
    const int steps = a1 - a0;
    const int aLimit = xMajor ? w : h;
    const int64_t bLimit = (int64_t)(xMajor ? h : w) * 65536;
    // Example: b0 = 0, b1 = 3 over 6 steps gives 0x8000 per step; with the 0x8000 start the minor
    // pixels run 0, 1, 1, 2, 2, 3, 3.
    const int64_t bStep = ((int64_t)(b1 - b0) * 65536) / steps;
    const int64_t depthStep = ((int64_t)(e1 - e0) * 256) / steps;
    int64_t b = (int64_t)b0 * 65536 + 0x8000;
    // Starts the depth |depthStep| - 1 lower, so along a sloped line each pixel tests a little
    // nearer than its interpolated depth; with a step of 0 it is one unit higher.
    int64_t depth = (int64_t)e0 * 256 - ((depthStep < 0 ? -depthStep : depthStep) - 1);
    int a = a0;
    // A start left of or above the panel advances b and depth by the skipped steps before the
    // first plot.
    if (a < 0) {
        b += (int64_t)-a * bStep;
        depth += (int64_t)-a * depthStep;
        a = 0;
    }
    // The major axis is clipped here; the minor coordinate is clipped per pixel below, negative
    // values included.
    const int last = a1 < aLimit - 1 ? a1 : aLimit - 1;
    for (; a <= last; a++, b += bStep, depth += depthStep) {
        if (b < 0 || b >= bLimit) continue;
        const int minor = (int)(b >> 16);
        if (xMajor)
            PlotLinePixel(panel, depths, a, minor, depth, colour);
        else
            PlotLinePixel(panel, depths, minor, a, depth, colour);
    }
}

// Draws the contour crossings of one triangle (vertex indices into H).
void ContourTriangle(const Panel &panel, uint16_t *depths, const float *heights,
                     const Projected *points, const int v[3]) {
    double h[3];
    for (int k = 0; k < 3; k++)
        h[k] = heights[v[k]];
    double lo = h[0], hi = h[0];
    for (int k = 1; k < 3; k++) {
        if (h[k] < lo) lo = h[k];
        if (h[k] > hi) hi = h[k];
    }
    // The first level is the smallest multiple of 0.5 not below lo - 0.0005. For example lo = 0.7
    // gives 1.0, lo = 1.0 gives 1.0, and lo = -0.7 gives -0.5 (trunc rounds negatives up).
    const double m = lo - 0.0005;
    const double first = 0.5 * (std::trunc(m / 0.5) + (m > 0 ? 1 : 0));
    for (double level = first; level <= hi; level += 0.5) {
        // Levels beyond the ends of the table share the outermost colour and width.
        const int index = ContourLevelIndex(level);
        int crossed[3];
        double cx[3], cy[3], cd[3];
        for (int e = 0; e < 3; e++) {
            const int a = e, b = (e + 1) % 3;
            crossed[e] = 0;
            // Edges with equal heights have no crossing, and skipping them also avoids dividing by
            // zero; a level at a vertex crosses both edges that meet there (t = 0 and t = 1).
            if (h[a] == h[b]) continue;
            const double t = (level - h[a]) / (h[b] - h[a]);
            // Written as a negated range test so that a NaN t is also skipped.
            if (!(t >= 0 && t <= 1)) continue;
            const Projected &pa = points[v[a]], &pb = points[v[b]];
            cx[e] = pa.x + t * (pb.x - pa.x);
            cy[e] = pa.y + t * (pb.y - pa.y);
            cd[e] = pa.depth + t * (pb.depth - pa.depth);
            crossed[e] = 1;
        }
        // Joins the crossings of consecutive edges; a level through a vertex can cross all three
        // edges and draw three segments.
        for (int e = 0; e < 3; e++) {
            const int f = (e + 1) % 3;
            if (!crossed[e] || !crossed[f]) continue;
            DepthLine(panel, depths, (int)cx[e], (int)cy[e], (int)cd[e], (int)cx[f], (int)cy[f],
                      (int)cd[f], ContourColour[index], ContourWidth[index]);
        }
    }
}
} // namespace

// Per DariType, BuildSurfaceGrids takes height = scale x (offset + mean) and the band limits as
// scale x (offset + mean ± err).
const double SurfaceTypeScale[4] = {5.0, 0.8300000000000001, 1.25, 0.02};
const double SurfaceTypeOffset[4] = {-0.5, 0.0, 0.0, 0.0};

// Indexed by ContourLevelIndex: entry 5 is level 0, and entries 0 and 10 take every level at or
// beyond -2.5 and 2.5.
const PanelColour ContourColour[11] = {0x00007F, 0x00009F, 0x0000BF, 0x0000DF, 0x0000FF, 0x00FF00,
                                       0xFF0000, 0xDF0000, 0xBF0000, 0x9F0000, 0x7F0000};
// Width 2 is drawn by DepthLine as three shifted passes; any other width is drawn as one pass.
const int ContourWidth[11] = {2, 1, 1, 1, 1, 2, 1, 1, 1, 1, 2};

CameraState SurfaceCamera = InitialCameraState;
Dlt SurfaceDlt = InitialDlt;
// Current tilt about the right axis, kept between 0 and Pi / 2 by RotateSurfaceCamera.
double SurfaceTilt = kTiltStart;
double SurfaceTiltStep = kTiltStepStart;
// While set, the next RotateSurfaceCamera picks a random azimuth and tilt instead of stepping.
int SurfaceFirstRotation = 1;
// The initial frame's (u + b - r) / sqrt 3.
double SurfaceLight[3] = {0.5577, -0.2588, 0.7887};

// Restores every piece of camera state; if InitialDlt does not decompose, SurfaceLight keeps its
// value.
void ResetSurfaceCamera() {
    SurfaceCamera = InitialCameraState;
    SurfaceDlt = InitialDlt;
    SurfaceTilt = kTiltStart;
    SurfaceTiltStep = kTiltStepStart;
    SurfaceFirstRotation = 1;
    LightFromCamera(&SurfaceDlt, SurfaceLight);
}

// Grid g is the g-th run of kGridVertices floats, with row i and column j at i x kGridSide + j;
// null until SurfaceGrids exists.
float *SurfaceGrid(int g) { return SurfaceGrids ? SurfaceGrids + g * kGridVertices : nullptr; }

// The +0.01 and the -0.02 for negative levels keep near-multiples from truncating one index short.
// For example 0.5 gives 1.01 and index 6; -0.5 gives -1.01 and index 4; 0 gives index 5; 3.0 gives
// 11, held at 10.
int ContourLevelIndex(double level) {
    const int index = (int)(level / 0.5 + 0.01 - 0.02 * (level < 0 ? 1 : 0)) + 5;
    return index < 0 ? 0 : (index > 10 ? 10 : index);
}

void BuildSurfaceGrids() {
    // With any input missing the grids are left as they were.
    if (!SurfaceGrids || !CurrentAccums || !EstimateRecords) return;
    // Any out-of-range DariType is drawn as type 0.
    const int type = DariType >= 0 && DariType < kTypes ? DariType : 0;
    const double scale = SurfaceTypeScale[type], offset = SurfaceTypeOffset[type];
    const double bound = kSurfaceBound;
    float *height = SurfaceGrid(kHeightGrid);
    float *lower = SurfaceGrid(kLowerGrid);
    float *upper = SurfaceGrid(kUpperGrid);
    for (int i = 0; i < kGridSide; i++)
        for (int j = 0; j < kGridSide; j++) {
            const int v = i * kGridSide + j;
            // Defaults: an empty height and a band over the whole ±bound, kept for vertices
            // outside the score range or with no count.
            height[v] = kNoSample;
            lower[v] = (float)-bound;
            upper[v] = (float)bound;
            // Row i is the dealer score and column j the pone score, counted from the window's
            // origin.
            const int dealer = SurfaceWindowDealer + i, pone = SurfaceWindowPone + j;
            if (dealer < 0 || dealer >= kScores || pone < 0 || pone >= kScores) continue;
            const int record = RecordIndex(type, dealer, pone);
            if (CurrentAccums[record].count == 0) continue;
            const double m = EstimateRecords[record].mean, e = EstimateRecords[record].err;
            height[v] = (float)(scale * (offset + m));
            // The band is clamped to ±bound; the height is clamped into the band after the sweeps.
            double lo = scale * (offset + m - e);
            if (lo < -bound) lo = -bound;
            double hi = scale * (offset + m + e);
            if (hi > bound) hi = bound;
            lower[v] = (float)lo;
            upper[v] = (float)hi;
        }
    // Each lower bound becomes the largest one to its right in its row, each
    // upper bound the smallest one below it in its column.
    for (int i = 0; i < kGridSide; i++)
        for (int j = kGridSide - 1; j >= 1; j--) {
            float &left = lower[i * kGridSide + j - 1];
            const float here = lower[i * kGridSide + j];
            if (here > left) left = here;
        }
    // Bottom to top, carrying a running minimum up each column.
    for (int j = 0; j < kGridSide; j++)
        for (int i = kGridSide - 1; i >= 1; i--) {
            float &above = upper[(i - 1) * kGridSide + j];
            const float here = upper[i * kGridSide + j];
            if (here < above) above = here;
        }
    // The upper clamp comes second, so where the sweeps leave lower above upper the height takes
    // upper; empty heights are never pulled down to upper.
    for (int v = 0; v < kGridVertices; v++) {
        if (height[v] < lower[v]) height[v] = lower[v];
        if (height[v] > upper[v] && height[v] < kInvalidAbove) height[v] = upper[v];
    }
}

void ShadeSurface() {
    if (!SurfaceGrids) return;
    // The light follows the current camera and stays as it was when the DLT does not decompose.
    LightFromCamera(&SurfaceDlt, SurfaceLight);
    const float *h = SurfaceGrid(kHeightGrid);
    float *shade = SurfaceGrid(kShadeGrid);
    const int last = kGridSide - 1;
    for (int i = 0; i < kGridSide; i++)
        for (int j = 0; j < kGridSide; j++) {
            const int v = i * kGridSide + j;
            // Empty vertices, and vertices with no triangle left, keep shade 0.
            shade[v] = 0;
            if (!Valid(h[v])) continue;
            // Local frame: change of row, minus the change of column, height.
            const double p0[3] = {0, 0, h[v]};
            double sum[3] = {0, 0, 0};
            // A triangle with an empty neighbour is left out of the sum.
            auto triangle = [&](const double p1[3], const double p2[3]) {
                if (!Valid((float)p1[2]) || !Valid((float)p2[2])) return;
                AddNormal(sum, p0, p1, p2);
            };
            // Up to four triangles, each between two adjacent 4-neighbours that lie inside the
            // grid; every pair is ordered so that a flat patch gives a normal along +height.
            if (j > 0 && i > 0) {
                const double p1[3] = {0, 1, h[v - 1]}, p2[3] = {-1, 0, h[v - kGridSide]};
                triangle(p1, p2);
            }
            if (j > 0 && i < last) {
                const double p1[3] = {1, 0, h[v + kGridSide]}, p2[3] = {0, 1, h[v - 1]};
                triangle(p1, p2);
            }
            if (j < last && i > 0) {
                const double p1[3] = {-1, 0, h[v - kGridSide]}, p2[3] = {0, -1, h[v + 1]};
                triangle(p1, p2);
            }
            if (j < last && i < last) {
                const double p1[3] = {0, -1, h[v + 1]}, p2[3] = {1, 0, h[v + kGridSide]};
                triangle(p1, p2);
            }
            if (sum[0] == 0 && sum[1] == 0 && sum[2] == 0) continue;
            NormaliseVector(sum);
            // The cosine between the vertex normal and the light, from -1 to 1.
            shade[v] = (float)(sum[0] * SurfaceLight[0] + sum[1] * SurfaceLight[1] +
                               sum[2] * SurfaceLight[2]);
        }
}

void DepthFill(const Panel &panel, uint16_t *depths, DepthVertex v0, DepthVertex v1,
               DepthVertex v2) {
    // Three compare-and-swaps sort the vertices by y, so v0 is the top and v2 the bottom.
    if (v1.y < v0.y) std::swap(v0, v1);
    if (v2.y < v1.y) std::swap(v1, v2);
    if (v1.y < v0.y) std::swap(v0, v1);
    const int w = panel.width, h = panel.height;
    if (v2.y < 0 || v0.y >= h) return;
    const int bottom = v2.y < h - 1 ? v2.y : h - 1;
    // The row count runs from the unclamped top, so a tall triangle reaching far above the panel
    // is skipped too.
    if (bottom - v0.y > kMaxSpanRows) return;

    // 8.8 fixed point: value x 256 + 128.
    struct Edge {
        int64_t x, depth, shade;    // at the edge's first row
        int64_t dx, ddepth, dshade; // per row
        int top;
    };
    // At least one row, so a flat edge divides by 1; the +128 makes the later >> 8 round to
    // nearest.
    auto makeEdge = [](const DepthVertex &a, const DepthVertex &b) {
        const int rows = b.y - a.y > 0 ? b.y - a.y : 1;
        Edge e;
        e.x = (int64_t)a.x * 256 + 128;
        e.depth = (int64_t)a.depth * 256 + 128;
        e.shade = (int64_t)a.shade * 256 + 128;
        e.dx = ((int64_t)(b.x - a.x) * 256) / rows;
        e.ddepth = ((int64_t)(b.depth - a.depth) * 256) / rows;
        e.dshade = ((int64_t)(b.shade - a.shade) * 256) / rows;
        e.top = a.y;
        return e;
    };
    // The long edge spans every row; the other side of the triangle switches from the upper to the
    // lower edge at v1.y.
    const Edge longEdge = makeEdge(v0, v2);
    const Edge upperEdge = makeEdge(v0, v1);
    const Edge lowerEdge = makeEdge(v1, v2);
    // Fills lose against lines and earlier fills at equal depth.
    int64_t bias = (longEdge.ddepth < 0 ? -longEdge.ddepth : longEdge.ddepth) +
                   (upperEdge.ddepth < 0 ? -upperEdge.ddepth : upperEdge.ddepth) - 1;
    // 25499 is just under 100 depth units.
    if (bias > kMaxFillBias) bias = kMaxFillBias;

    for (int y = v0.y < 0 ? 0 : v0.y; y <= bottom; y++) {
        const Edge &s = y < v1.y ? upperEdge : lowerEdge;
        // Each row is computed from the edge's first row, not accumulated, so rounding does not
        // build up down the triangle.
        const int64_t nl = y - longEdge.top, ns = y - s.top;
        int64_t xa = longEdge.x + nl * longEdge.dx, da = longEdge.depth + nl * longEdge.ddepth,
                sa = longEdge.shade + nl * longEdge.dshade;
        int64_t xb = s.x + ns * s.dx, db = s.depth + ns * s.ddepth, sb = s.shade + ns * s.dshade;
        if (xa > xb) {
            std::swap(xa, xb);
            std::swap(da, db);
            std::swap(sa, sb);
        }
        const int64_t left = xa >> 8, right = xb >> 8;
        // At least 1, since the ends are sorted.
        const int64_t count = right - left + 1;
        const int64_t stepDepth = (db - da) / count, stepShade = (sb - sa) / count;
        // The bias plus one step pushes every fill pixel behind its interpolated depth.
        int64_t depth = da + bias + (stepDepth < 0 ? -stepDepth : stepDepth);
        int64_t shade = sa;
        int64_t x = left;
        // Spans starting left of the panel advance depth and shade by the skipped pixels.
        if (x < 0) {
            depth += -x * stepDepth;
            shade += -x * stepShade;
            x = 0;
        }
        const int64_t last = right < w - 1 ? right : w - 1;
        uint16_t *row = depths + (size_t)y * w;
        uint8_t *pixel = panel.origin + (ptrdiff_t)y * panel.stride + (ptrdiff_t)x * 3;
        for (; x <= last; x++, depth += stepDepth, shade += stepShade, pixel += 3) {
            if (depth <= 0) continue;
            // Held below 0xFFFF so that no depth wraps to the front.
            int64_t z = depth >> 8;
            if (z > 0xFFFE) z = 0xFFFE;
            // Strict test: equal depth loses to what is stored. The buffer starts at 0xFFFF, so a
            // fill held at 0xFFFE still draws on an empty pixel.
            if (z >= row[x]) continue;
            row[x] = (uint16_t)z;
            // Shade in 8.8 becomes a grey level clamped to 0..255.
            int64_t k = shade >> 8;
            const uint8_t grey = (uint8_t)(k < 0 ? 0 : (k > 255 ? 255 : k));
            pixel[0] = grey;
            pixel[1] = grey;
            pixel[2] = grey;
        }
    }
}

void DepthLine(const Panel &panel, uint16_t *depths, int x0, int y0, int depth0, int x1, int y1,
               int depth1, PanelColour colour, int width) {
    if (width != 2) {
        DepthLineOnce(panel, depths, x0, y0, depth0, x1, y1, depth1, colour);
        return;
    }
    // The three passes are shifted by these offsets.
    static const int offsets[3][2] = {{-1, -1}, {0, -1}, {-1, 0}};
    for (const auto &o : offsets)
        DepthLineOnce(panel, depths, x0 + o[0], y0 + o[1], depth0, x1 + o[0], y1 + o[1], depth1,
                      colour);
}

void DrawSurfaceView(const Panel &panel) {
    ClearPanel(panel);
    const int w = panel.width, h = panel.height;
    // Returns with only the cleared panel on an empty panel, no grids, or a first height below
    // -kInvalidAbove.
    if (w <= 0 || h <= 0 || !SurfaceGrids || SurfaceGrids[0] < -kInvalidAbove) return;
    const size_t depthBytes = (size_t)w * h * sizeof(uint16_t);
    // Rounds the depth buffer up to a multiple of 8 bytes.
    const size_t pointsAt = (depthBytes + 7) & ~(size_t)7; // aligned for the vertices
    // One block: the depth buffer, then the projected points of the height, lower and upper grids.
    uint8_t *block = (uint8_t *)AllocBlock(pointsAt + 3 * kGridVertices * sizeof(Projected));
    if (!block) return;
    uint16_t *depths = (uint16_t *)block;
    // Every byte 0xFF makes every depth 0xFFFF, the farthest value.
    std::memset(depths, 0xFF, depthBytes);
    Projected *points = (Projected *)(block + pointsAt); // H, then L, then U

    // A camera that cannot be rescaled keeps its last DLT.
    ManipulateCamera(nullptr, nullptr, nullptr, w, h, &SurfaceCamera, &SurfaceDlt, &SurfaceDlt);
    double L[11];
    for (int k = 0; k < 11; k++)
        L[k] = SurfaceDlt.L[k];

    double raw[3 * kGridVertices];
    uint8_t projected[3 * kGridVertices];
    double nearest = 0, farthest = 0;
    int any = 0;
    for (int g = 0; g < 3; g++) {
        const float *grid = SurfaceGrid(g);
        for (int v = 0; v < kGridVertices; v++) {
            const int n = g * kGridVertices + v;
            points[n] = {0, 0, 0};
            projected[n] = 0;
            if (!Valid(grid[v])) continue;
            // World X is the grid row, Y the column, and Z the grid value.
            const double X = v / kGridSide, Y = v % kGridSide, Z = grid[v];
            const double q = L[8] * X + L[9] * Y + L[10] * Z + 1;
            // A vertex with a zero denominator stays unprojected at (0, 0, 0), like an empty one.
            if (q == 0) continue;
            points[n].x = ClampPixel((L[0] * X + L[1] * Y + L[2] * Z + L[3]) / q);
            points[n].y = ClampPixel((L[4] * X + L[5] * Y + L[6] * Z + L[7]) / q);
            // The denominator is the distance in front of the eye over a
            // positive constant: larger is farther.
            raw[n] = q;
            projected[n] = 1;
            if (!any || q < nearest) nearest = q;
            if (!any || q > farthest) farthest = q;
            any = 1;
        }
    }
    // Keeps the scaling defined when every projected vertex has the same denominator.
    if (farthest == nearest) farthest = nearest + 1;
    for (int n = 0; n < 3 * kGridVertices; n++)
        if (projected[n])
            points[n].depth = (int)((raw[n] - nearest) * 65135 / (farthest - nearest) + 100);

    const float *height = SurfaceGrid(kHeightGrid);
    const float *shade = SurfaceGrid(kShadeGrid);
    // A cell is filled and contoured only when all four of its height vertices hold samples.
    auto cellValid = [&](int i, int j) {
        const int v = i * kGridSide + j;
        return Valid(height[v]) && Valid(height[v + 1]) && Valid(height[v + kGridSide]) &&
               Valid(height[v + kGridSide + 1]);
    };
    auto vertex = [&](int v) {
        const Projected &p = points[v];
        // Shade -1..1 becomes 0..255: -1 gives 0, 0 gives 127, 1 gives 255.
        return DepthVertex{p.x, p.y, p.depth, (int)((shade[v] + 1.0) * 255 / 2)};
    };
    for (int i = 0; i < kGridSide - 1; i++)
        for (int j = 0; j < kGridSide - 1; j++) {
            if (!cellValid(i, j)) continue;
            const int v = i * kGridSide + j;
            // Each cell is split along the diagonal from v + 1 to v + kGridSide into two
            // triangles.
            DepthFill(panel, depths, vertex(v), vertex(v + 1), vertex(v + kGridSide));
            DepthFill(panel, depths, vertex(v + kGridSide + 1), vertex(v + kGridSide),
                      vertex(v + 1));
        }

    // The error band: every fifth column and row of the lower and upper grids.
    for (int g = kLowerGrid; g <= kUpperGrid; g++) {
        const Projected *p = points + g * kGridVertices;
        for (int c = 0; c < kGridSide; c += 5)
            for (int i = 0; i < kGridSide - 1; i++) {
                const Projected &a = p[i * kGridSide + c], &b = p[(i + 1) * kGridSide + c];
                DepthLine(panel, depths, a.x, a.y, a.depth, b.x, b.y, b.depth, kBandColour, 1);
            }
        for (int r = 0; r < kGridSide; r += 5)
            for (int j = 0; j < kGridSide - 1; j++) {
                const Projected &a = p[r * kGridSide + j], &b = p[r * kGridSide + j + 1];
                DepthLine(panel, depths, a.x, a.y, a.depth, b.x, b.y, b.depth, kBandColour, 1);
            }
    }

    // Contours are drawn after the fills and the band; they pass the depth test at equal depth, so
    // they show on the surface they lie on.
    for (int i = 0; i < kGridSide - 1; i++)
        for (int j = 0; j < kGridSide - 1; j++) {
            if (!cellValid(i, j)) continue;
            const int v = i * kGridSide + j;
            const int first[3] = {v, v + 1, v + kGridSide};
            const int second[3] = {v + kGridSide + 1, v + kGridSide, v + 1};
            ContourTriangle(panel, depths, height, points, first);
            ContourTriangle(panel, depths, height, points, second);
        }
    FreeBlock(block);
}

// Each call takes off the tilt, turns about the back axis, then puts back the new tilt, so the
// camera orbits the pivot.
void RotateSurfaceCamera() {
    TurnCamera(0, -SurfaceTilt); // now looking straight down
    if (SurfaceFirstRotation) {
        // Only the first call picks a random whole-degree azimuth and a random tilt scaled by (Pi
        // / 2) / 32767.
        const int degrees = NextRandom() % 360;
        TurnCamera(2, degrees * Pi / 180);
        SurfaceTilt = NextRandom() * (Pi / 2) / 32767;
        SurfaceFirstRotation = 0;
    } else {
        TurnCamera(2, kAzimuthStep);
    }
    // The tilt bounces between 0 and Pi / 2, and the step changes sign at each end.
    SurfaceTilt = SurfaceTilt + SurfaceTiltStep;
    if (SurfaceTilt < 0) {
        SurfaceTilt = 0;
        SurfaceTiltStep = -SurfaceTiltStep;
    }
    if (SurfaceTilt > Pi / 2) {
        SurfaceTilt = Pi / 2;
        SurfaceTiltStep = -SurfaceTiltStep;
    }
    TurnCamera(0, SurfaceTilt);
}
