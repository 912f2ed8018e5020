// Title, current-work and remaining-work panels: each clears its strip to the
// right of the left column and writes one line of text.
#include "display/titles.h"
#include "display/draw.h"
#include "display/options.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "platform/runstate.h"
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

// These are indexed by DariType & 3.
const char *const CalculationTitles[4] = {
    "Percent Chance of Dealer Winning",
    "Expected Number of Game Points (Dealer minus Player)",
    "Expected 1 and 2 Winnings for Dealer",
    "Expected Number of Spread Points for Dealer",
};

namespace {
constexpr PanelColour kTextColour = 0xC0C0C0;

// Clears rows firstRow .. (below endRow) of the strip that starts at column
// trunc(0.326 W) and spans trunc(0.673 W) pixels.
void ClearStrip(const Panel &panel, int firstRow, double endRow) {
    // The strip starts at 32.6% of the width, slightly left of the text at 33%, so the text's
    // first pixels are cleared too.
    const int x = (int)(panel.width * 0.326);
    const int width = (int)(panel.width * 0.673);
    // The end is a fraction of a row: with height 500, the title strip clears rows 450 through
    // 474.
    for (int row = firstRow < 0 ? 0 : firstRow; row < endRow && row < panel.height; row++)
        FillPanelRect(panel, x, row, width, 1, 0);
}

void DrawLine(const Panel &panel, const FontTemplate &font, double textRow, const char *text) {
    SelectPanelFont(font, panel.height);
    PanelText(panel, (int)(panel.width * 0.33), (int)(panel.height * textRow), text, kTextColour, 0,
              0);
}

int WholeUnits(double v) {
    // Negative and NaN counts give 0, and anything beyond INT_MAX is held at INT_MAX.
    if (!(v >= 0)) return 0;
    return v > INT_MAX ? INT_MAX : (int)v;
}
} // namespace

double RemainingWorkSamples(int type) {
    type &= 3;
    const double target = PrecisionTarget[type];
    double total = 0;
    if (!CurrentAccums || !EstimateRecords) return 0;
    for (int p = 0; p < kPositions; p++) {
        const int index = type * kPositions + p;
        const int count = CurrentAccums[index].count;
        const double u = EstimateRecords[index].err;
        // A count reaching the target needs (u / target)^2 times the present count, so this many
        // more; the formula takes the error to fall with the square root of the count. For
        // example, count 100 at twice the target needs 300 more.
        if (count == 0 || !(u > target)) continue; // unsampled positions add nothing
        const double ratio = u / target;
        const double n = (ratio * ratio - 1) * count;
        // Any one position adds at most 200000, once its need passes a million.
        total += n > 1000000 ? 200000 : n;
    }
    return total;
}

double RemainingWorkSeconds(double samples) {
    // Samples are multiplied by the average step time in milliseconds: 5000 ms over 1000 steps is
    // 5 ms each, so 300 samples take 1.5 s.
    if (StepCount != 0) return samples * (StepTimeMs / StepCount) / 1000;
    return samples;
}

void RemainingWorkText(double samples, double seconds, char *out, size_t size) {
    // Infinite, NaN and negative times show as 0.
    double t = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    // A year here is 365.25 days. For example, 90061 seconds prints as "1 day 1:01:01".
    const double years = std::floor(t / 31557600.0);
    t -= years * 31557600.0;
    const double days = std::floor(t / 86400.0);
    t -= days * 86400.0;
    const double hours = std::floor(t / 3600.0);
    t -= hours * 3600.0;
    const double minutes = std::floor(t / 60.0);
    t -= minutes * 60.0;
    const double secs = std::floor(t);

    int used = std::snprintf(out, size, "%1.0f   ", samples);
    auto append = [&](const char *format, auto... values) {
        // Once the buffer is full or snprintf fails, later parts are dropped and out keeps its
        // terminated prefix.
        if (used < 0 || (size_t)used >= size) return;
        used += std::snprintf(out + used, size - used, format, values...);
    };
    if (years != 0) append("%d year%s ", WholeUnits(years), years == 1 ? "" : "s");
    if (days != 0) append("%d day%s ", WholeUnits(days), days == 1 ? "" : "s");
    append("%d:%02d:%02d", WholeUnits(hours), WholeUnits(minutes), WholeUnits(secs));
}

void DrawTitlePanel(const Panel &panel) {
    ClearStrip(panel, (int)(panel.height * 0.9), panel.height * 0.95);
    DrawLine(panel, TitleFontTemplate, 0.91, CalculationTitles[DariType & 3]);
}

void DrawCurrentWorkPanel(const Panel &panel) {
    ClearStrip(panel, (int)(panel.height * 0.95), panel.height);
    // The extra byte terminates the copy even when StatusLine fills its whole array.
    char line[sizeof StatusLine + 1];
    std::memcpy(line, StatusLine, sizeof StatusLine);
    line[sizeof StatusLine] = 0;
    DrawLine(panel, CurrentWorkFontTemplate, 0.96, line);
}

void DrawRemainingWorkPanel(const Panel &panel) {
    // With the title shown, this line sits at 85..90%, just above the title's 90..95% strip;
    // otherwise it takes the title's place.
    const double b = (Header.DisplayOptions & kOptionTitle) ? 0.85 : 0.9;
    const double samples = RemainingWorkSamples(DariType);
    char text[160];
    RemainingWorkText(samples, RemainingWorkSeconds(samples), text, sizeof text);
    ClearStrip(panel, (int)(panel.height * b), panel.height * (b + 0.05));
    DrawLine(panel, TitleFontTemplate, b + 0.01, text);
}
