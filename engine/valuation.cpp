// Outcome valuation: counts the hand's points in order until someone reaches
// 121, else reads the next position (dealer and pone exchanged).
#include "engine/valuation.h"

int8_t HandTally[kHandTally];

namespace {
// Which player each tally entry is credited to: 0 dealer, 1 pone.
constexpr int TallyOwner[kHandTally] = {0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0};
} // namespace

double DealerWinValue(int t, int poneScore) {
    switch (t) {
    case 0:
        return 1;
    case 1:
        return poneScore <= 90 ? 3 : 2;
    case 2:
        return poneScore <= 90 ? 2 : 1;
    default:
        return 121 - poneScore;
    }
}

double PoneWinValue(int t, int dealerScore) {
    switch (t) {
    case 0:
        return 0;
    case 1:
        return dealerScore <= 90 ? -3 : -2;
    case 2:
        return dealerScore <= 90 ? -2 : -1;
    default:
        return dealerScore - 121;
    }
}

double ValueOutcome(int d, int p, const EstimateRecord *estimates, int t, const int8_t *tally) {
    for (int k = 0; k < kHandTally; k++) {
        if (tally[k] == 0) continue;
        if (TallyOwner[k] == 0) {
            d += tally[k];
            if (d >= 121) return DealerWinValue(t, p);
        } else {
            p += tally[k];
            if (p >= 121) return PoneWinValue(t, d);
        }
    }
    double mean = estimates[p * kScores + d].mean;
    return t == 0 ? 1 - mean : -mean;
}
