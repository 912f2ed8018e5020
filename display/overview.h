// The graphic overview: a square map of the whole table laid out like the
// holes of a cribbage board, and the choice of the StatsWindow (11 x 11) and
// SurfaceWindow (21 x 21) around the position being computed.
#pragma once
#include "display/framebuffer.h"

// First pixel and extent of each score's cell; the same tables serve rows
// (dealer) and columns (pone).
struct BoardLayout {
    int pos[121];
    int size[121];
};

// Origins (first dealer score, first pone score) of the blocks the
// statistics panels and the 3-D view show.
extern int StatsWindowDealer;
extern int StatsWindowPone;
extern int SurfaceWindowDealer;
extern int SurfaceWindowPone;

// Board units of a score: 415 units span the board.
int BoardUnits(int score);
// The layout of a (squared) map `width` x `height` pixels.
void BuildBoardLayout(int width, int height, BoardLayout *layout);
// Colour of a sampled position's mean for a calculation type.
PanelColour OverviewColour(int type, double mean);
// Sets the two windows from the position (dealer, pone).
void ChooseWindows(int dealer, int pone);
// Draws the map (when the overview bit is set) and chooses the windows from
// CurrentDealer and CurrentPone.
void DrawGraphicOverview(const Panel &panel);
