// The show: rank points from the 13^5 score table, flush and nobs by suit.
#pragma once
#include "engine/cards.h"

// ScoreTable index of four hand ranks and the starter's rank.
inline int ScoreIndex(int r0, int r1, int r2, int r3, int rs) {
    return r0 + 13 * r1 + 169 * r2 + 2197 * r3 + 28561 * rs;
}
// Fills ScoreTable (371,293 entries) from the counting rules.
void BuildScoreTable();
int ScoreHand(const Card *cards, Card starter, int isCrib);
