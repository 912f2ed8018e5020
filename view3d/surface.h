// The 3-D surface view of the SurfaceWindow: height grids built from the
// table, lighting from the camera, drawing into a Panel, the orbiting camera.
#pragma once
#include "display/framebuffer.h"

// Fills the height and error-band grids from the table (every 2-D refresh
// while the 3-D view is on). The grids live in SurfaceGrids; their first
// value stays below -1e29 until they are built.
void BuildSurfaceGrids();
// Vertex brightness from the heights and the current camera; before every
// drawing of the view.
void ShadeSurface();
// Draws the lit surface, its error band and contours into the Panel.
void DrawSurfaceView(const Panel &panel);
// One step of the camera's orbit (every tick while the view rotates).
void RotateSurfaceCamera();
