// STAND-IN for the 3-D surface view until the view itself is written: the
// frame composition calls these entry points, and they do nothing. The grids
// keep their never-built marker, so the view is never drawn. Delete this
// file when view3d/surface.cpp provides the real ones.
#include "view3d/surface.h"

void BuildSurfaceGrids() {}
void ShadeSurface() {}
void DrawSurfaceView(const Panel &) {}
void RotateSurfaceCamera() {}
