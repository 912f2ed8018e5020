// The 3-D view's inner pieces: the layout of the surface grids, the orbiting
// camera's state, and the depth-tested drawing primitives (shaded triangle
// fill and line) with the contour levels.
#pragma once
#include "display/framebuffer.h"
#include "view3d/camera.h"
#include <cstdint>

constexpr int kGridSide = 21;
constexpr int kGridVertices = kGridSide * kGridSide; // 441
// The four grids in SurfaceGrids, each row-major (row = dealer offset,
// column = pone offset).
constexpr int kHeightGrid = 0; // surface height, 1e30 without a sample
constexpr int kLowerGrid = 1;  // estimate minus its uncertainty
constexpr int kUpperGrid = 2;  // estimate plus its uncertainty
constexpr int kShadeGrid = 3;  // vertex brightness -1..1
constexpr double kSurfaceBound = 2.5;
constexpr float kNoSample = 1e30f;

// Height = scale x (offset + value), per calculation type.
extern const double SurfaceTypeScale[4];
extern const double SurfaceTypeOffset[4];

// Grid g of the SurfaceGrids block (null before the table is allocated).
float *SurfaceGrid(int g);

// The camera: its DLT and state, the tilt from the vertical and its step
// per tick, the flag of the first rotation, and the light of the last
// successful decomposition.
extern CameraState SurfaceCamera;
extern Dlt SurfaceDlt;
extern double SurfaceTilt;
extern double SurfaceTiltStep;
extern int SurfaceFirstRotation;
extern double SurfaceLight[3];
// The camera as at start-up.
void ResetSurfaceCamera();

// A projected vertex: pixel, depth 100..65,235 and grey shade 0..255.
struct DepthVertex {
    int x, y, depth, shade;
};

// Shaded triangle, filled in 8.8 fixed point where it lies nearer than the
// depth buffer (a W x H array of 16-bit depths, row-major); it loses against
// whatever already holds the same depth.
void DepthFill(const Panel &panel, uint16_t *depths, DepthVertex a, DepthVertex b, DepthVertex c);
// Line of width 1 or 2 drawn where it is not farther than the depth buffer.
void DepthLine(const Panel &panel, uint16_t *depths, int x0, int y0, int depth0, int x1, int y1,
               int depth1, PanelColour colour, int width);

// Contour levels: the multiples of 0.5 from -2.5 to 2.5, index 0..10.
int ContourLevelIndex(double level);
extern const PanelColour ContourColour[11];
extern const int ContourWidth[11];
