// The drawing toolkit every panel uses: pixel fills, clipped lines, text with
// a halo in scaled fonts, and the text context that brackets each frame.
#pragma once
#include "display/framebuffer.h"
#include "platform/text.h"
#include <cstdint>

// PanelText alignment bits.
constexpr int kAlignLeft = 0;
constexpr int kAlignCentre = 1;
constexpr int kAlignRight = 2;
constexpr int kAlignTop = 0;
constexpr int kAlignMiddle = 0x10;
constexpr int kAlignBottom = 0x20;

// A stored LOGFONT with the panel height its nominal height is meant for.
struct FontTemplate {
    LogFont font;
    int32_t referenceHeight;
};
extern const FontTemplate StatisticsFontTemplate;  // Arial -10 for 260 rows
extern const FontTemplate TitleFontTemplate;       // Arial -18 for 600 rows
extern const FontTemplate CurrentWorkFontTemplate; // Arial -18 for 600 rows

// Writes `count` pixels of `colour` from `pixel` on, along one row.
void PanelFill(uint8_t *pixel, PanelColour colour, int count);
// Fills the part of a rectangle that lies inside the Panel.
void FillPanelRect(const Panel &panel, int x, int y, int width, int height, PanelColour colour);
// Clears every row of the Panel to black.
void ClearPanel(const Panel &panel);
// A one-pixel line between two inclusive end points, clipped to the Panel.
void PanelLine(const Panel &panel, int x0, int y0, int x1, int y1, PanelColour colour);
// Text in `foreground` with a one-pixel halo in `background`, blended over
// the Panel; (x, y) is placed by the alignment bits on the box of the text
// plus one pixel all round.
void PanelText(const Panel &panel, int x, int y, const char *text, PanelColour foreground,
               PanelColour background, int alignment);

// The template's height scaled to a panel: (panel height / reference
// height) x nominal height, truncated toward zero.
int ScaledFontHeight(const FontTemplate &tpl, int panelHeight);
// Makes the scaled font current; a font is created only when its LOGFONT
// differs from the one behind the current font.
void SelectPanelFont(const FontTemplate &tpl, int panelHeight);

// Bracket the drawing of one frame: the scratch area the texts are rendered
// into exists only between the two.
void BeginTextContext();
void EndTextContext();

// Text context state, visible for tests.
extern int ScratchWidth; // always a multiple of 4
extern int ScratchHeight;
extern uint8_t *ScratchCoverage; // null outside a frame or after a failed growth
extern int FontCreations;        // fonts made so far
