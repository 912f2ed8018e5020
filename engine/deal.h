// One sample: deal a hand, fill the 360 x 360 payoff matrix with the value of
// every pair of choices, and solve it as a zero-sum game.
#pragma once
#include "engine/cards.h"
#include "engine/probtable.h"
#include "engine/team.h"

// The matrix as the solver sees it: rows of `rowLength` values (also the
// stride), `rows` of them, starting at `data`. The solver compacts it.
struct MatrixDesc {
    int rowLength;
    int rows;
    double *data;
};

// The solver's eight arrays, four per column and four per row.
struct SolverWorkspace {
    double colWeight[kChoices];     // X
    double rowWeight[kChoices];     // Y
    double nextColWeight[kChoices]; // A
    double nextRowWeight[kChoices]; // B
    double colMin[kChoices];
    double colMinCount[kChoices];
    double rowMax[kChoices];
    double rowMaxCount[kChoices];
};

extern SolverWorkspace Workspace;

// The cards of the last deal.
extern Card DealerCards[6];
extern Card PoneCards[6];
extern Card StarterCard;

// Deals from the Deck and returns the value of the deal at dealer score d and
// pone score p; estimates: the 14,641 records of calculation type t.
double EvaluateDeal(int d, int p, const EstimateRecord *estimates, int t);
// Draws a deal from the Deck: six cards to each side, the pone's first and
// one at a time, then the starter.
void DrawDeal();
// Draws the deal (or takes the one drawn ahead, when the generator and the
// deck are where it was drawn from) and fills the PayoffMatrix for it; with
// lookAhead and helper threads, also draws the next deal on copies of the
// generator and deck and starts its play in the background. Result as for
// FillPayoffMatrix.
int DealAndFill(int d, int p, const EstimateRecord *estimates, int t, int lookAhead);
// Fills the PayoffMatrix for the cards already in DealerCards, PoneCards and
// StarterCard; result 1 when every cell holds the same value as cell 0.
int FillPayoffMatrix(int d, int p, const EstimateRecord *estimates, int t);
double SolveMatrixGame(MatrixDesc m, SolverWorkspace *w);
