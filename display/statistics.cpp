// The numerical and precision statistics panels: score labels, cell texts
// cut to the width of a cell, and the board-like grid drawn over them.
#include "display/statistics.h"
#include "display/draw.h"
#include "display/overview.h"
#include "engine/probtable.h"
#include "platform/runstate.h"
#include <cstdio>
#include <cstring>

namespace {
constexpr PanelColour kTextColour = 0xC0C0C0;
constexpr PanelColour kGridColour = 0x404040;

// Position n of 26 along a length.
inline int Twenty6th(int n, int length) { return (n * length) / 26; }
} // namespace

void StatisticsCellText(int mode, int type, double mean, double err, char out[8]) {
    char text[48] = "";
    // Numerical mode for types 0..2 shows the mean: type 0 as a percent with one decimal (0.4567
    // gives "45.7"), the others with three (for example "1.250").
    if (mode == kNumericalMode && type != 3) {
        if (type == 0)
            std::snprintf(text, sizeof text, "%3.1f", mean * 100);
        else
            std::snprintf(text, sizeof text, "%1.3f", mean);
    } else {
        // Precision mode shows the uncertainty; numerical mode for type 3 also arrives here,
        // showing the mean.
        double v = mode == kNumericalMode ? mean : err;
        // An uncertainty at or below the target shows "--" instead of a number.
        if (mode == kPrecisionMode && v <= PrecisionTarget[type]) std::strcpy(text, "--");
        if (type == 0) v = v * 100;
        if (!text[0]) {
            // Each bound is where the narrower format would round up to an extra digit, so such
            // values move to the next format. For example, 9.9996 prints with %4.2f as "10.00".
            if (v < 0.9995)
                std::snprintf(text, sizeof text, "%5.4f", v);
            else if (v < 9.999500000000001)
                std::snprintf(text, sizeof text, "%5.3f", v);
            else if (v < 99.995)
                std::snprintf(text, sizeof text, "%4.2f", v);
            else if (v < 999.95)
                std::snprintf(text, sizeof text, "%3.1f", v);
            else if (v < 9999.5)
                std::snprintf(text, sizeof text, "%1.0f", v);
            else
                std::strcpy(text, "XXXX");
            // A leading "0." loses its zero: "0.1234" becomes ".1234", keeping four digits in five
            // characters.
            if (text[0] == '0' && text[1] == '.') std::memmove(text, text + 1, std::strlen(text));
        }
    }
    // Five characters when the number has its point among them, else four.
    const int keep = std::memchr(text, '.', std::strlen(text) < 5 ? std::strlen(text) : 5) ? 5 : 4;
    if ((int)std::strlen(text) > keep) text[keep] = 0;
    std::memcpy(out, text, std::strlen(text) + 1);
}

void DrawStatisticsPanel(const Panel &panel, int mode) {
    ClearPanel(panel);
    SelectPanelFont(StatisticsFontTemplate, panel.height);
    const int w = panel.width, h = panel.height;
    const int r0 = StatsWindowDealer, c0 = StatsWindowPone;
    char text[16];
    for (int k = 0; k <= 10; k++) {
        std::snprintf(text, sizeof text, "%d", c0 + k);
        // Pone scores run across the top and bottom and dealer scores down both sides, with the
        // same text at both ends.
        PanelText(panel, Twenty6th(3 + 2 * k, w), Twenty6th(1, h), text, kTextColour, 0, 0x11);
        PanelText(panel, Twenty6th(3 + 2 * k, w), Twenty6th(25, h), text, kTextColour, 0, 0x11);
        std::snprintf(text, sizeof text, "%d", r0 + k);
        PanelText(panel, Twenty6th(1, w), Twenty6th(3 + 2 * k, h), text, kTextColour, 0, 0x11);
        PanelText(panel, Twenty6th(25, w), Twenty6th(3 + 2 * k, h), text, kTextColour, 0, 0x11);
    }
    const int type = DariType & 3;
    if (CurrentAccums && EstimateRecords) {
        for (int r = 0; r <= 10; r++)
            for (int c = 0; c <= 10; c++) {
                const int index = RecordIndex(type, r0 + r, c0 + c);
                if (CurrentAccums[index].count == 0) continue;
                char cell[8];
                StatisticsCellText(mode, type, EstimateRecords[index].mean,
                                   EstimateRecords[index].err, cell);
                PanelText(panel, Twenty6th(3 + 2 * c, w), Twenty6th(3 + 2 * r, h), cell,
                          kTextColour, 0, 0x11);
            }
    }
    // Steps 2 and 24 frame the table; 4 and 14 split off the first score and then five more.
    // StatsWindowDealer and StatsWindowPone come from ChooseWindows as multiples of five, so the
    // groups follow the board's fives.
    static const int GridLines[4] = {2, 4, 14, 24};
    for (int v : GridLines) {
        PanelLine(panel, Twenty6th(v, w), Twenty6th(2, h), Twenty6th(v, w), Twenty6th(24, h),
                  kGridColour);
        PanelLine(panel, Twenty6th(2, w), Twenty6th(v, h), Twenty6th(24, w), Twenty6th(v, h),
                  kGridColour);
    }
}
