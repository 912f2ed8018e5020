// The worth to the dealer of one played hand: a finished game, or the
// estimate of the position that follows with the deal passed on.
#pragma once
#include "engine/probtable.h"
#include <cstdint>

// Points of one hand in counting order: 0 heels (dealer), 1..7 the play's
// segments (dealer, pone, dealer, ...), 8 pone's hand, 9 dealer's hand,
// 10 crib (dealer).
constexpr int kHandTally = 11;
extern int8_t HandTally[kHandTally];

// d, p: the current scores; estimates: the 14,641 records of type t.
double ValueOutcome(int d, int p, const EstimateRecord *estimates, int t, const int8_t *tally);
// The value of a finished game for the winner's opponent at `loserScore`,
// from the dealer's side.
double DealerWinValue(int t, int poneScore);
double PoneWinValue(int t, int dealerScore);
