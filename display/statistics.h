// The statistics panels: the StatsWindow as an 11 x 11 table of estimates
// (numerical mode) or of their uncertainties (precision mode).
#pragma once
#include "display/framebuffer.h"

constexpr int kNumericalMode = 0;
constexpr int kPrecisionMode = 1;

// The text of one cell (at most five characters) for a sampled position.
void StatisticsCellText(int mode, int type, double mean, double err, char out[8]);
void DrawStatisticsPanel(const Panel &panel, int mode);
