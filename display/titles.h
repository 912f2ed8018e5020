// The one-line texts at the bottom of the frame: the title of the current
// calculation type, the current-work line, and on a master the estimate of
// the work the table still needs.
#pragma once
#include "display/framebuffer.h"
#include <cstddef>

extern const char *const CalculationTitles[4];

// Further samples the positions of a type need to reach its precision target.
double RemainingWorkSamples(int type);
// Seconds those samples take at this run's pace (samples when no step ran).
double RemainingWorkSeconds(double samples);
// "%1.0f   " of the samples, then the time as years, days and h:mm:ss.
void RemainingWorkText(double samples, double seconds, char *out, size_t size);

// Each panel gets the whole frame and clears only its own strip.
void DrawTitlePanel(const Panel &panel);
void DrawCurrentWorkPanel(const Panel &panel);
void DrawRemainingWorkPanel(const Panel &panel);
