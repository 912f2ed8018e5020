// Outcome valuation: finished games by type, the counting order, and the
// next position's estimate.
#include "engine/valuation.h"
#include <gtest/gtest.h>
#include <vector>

namespace {
struct Tally {
    int8_t v[kHandTally] = {};
};
} // namespace

TEST(ValuationTest, FinishedGames) {
    std::vector<EstimateRecord> none(kPositions, EstimateRecord{0.5, 1});
    struct Case {
        int d, p;
        std::vector<std::pair<int, int>> points; // tally index, points
        double value[4];
    } cases[] = {
        // The dealer pegs out at once.
        {120, 0, {{1, 1}}, {1, 3, 2, 121}},
        // The pone pegs out with the dealer above 90: no skunk.
        {100, 115, {{2, 6}}, {0, -2, -1, -21}},
        // The pone stops at 120 in the show; the dealer counts out after her.
        {110, 110, {{1, 1}, {8, 10}, {9, 12}}, {1, 2, 1, 1}},
        // One more point for the pone's hand: she counts first and wins.
        {110, 110, {{1, 1}, {8, 11}, {9, 12}}, {0, -2, -1, -10}},
        // Skunks: the loser at 90 wins double, at 91 not.
        {119, 90, {{0, 2}}, {1, 3, 2, 31}},
        {119, 91, {{0, 2}}, {1, 2, 1, 30}},
        {90, 117, {{4, 4}}, {0, -3, -2, -31}},
        // The crib comes last: the dealer's hand wins before it.
        {100, 100, {{9, 21}, {10, 5}}, {1, 2, 1, 21}},
    };
    for (const Case &c : cases) {
        Tally tally;
        for (auto [k, n] : c.points)
            tally.v[k] = (int8_t)n;
        for (int t = 0; t < 4; t++)
            EXPECT_EQ(ValueOutcome(c.d, c.p, none.data(), t, tally.v), c.value[t])
                << c.d << "," << c.p << " type " << t;
    }
}

TEST(ValuationTest, NextPositionEstimate) {
    std::vector<EstimateRecord> est(kPositions, EstimateRecord{0, 1});
    est[8540].mean = 0.25; // (dealer 70, pone 70)
    est[PositionIndex(62, 71)].mean = -3.5;
    Tally tally;
    tally.v[1] = 4; // the dealer's 20: pegging, hand and crib
    tally.v[9] = 10;
    tally.v[10] = 6;
    tally.v[2] = 3; // the pone's 10
    tally.v[8] = 7;
    EXPECT_EQ(ValueOutcome(50, 60, est.data(), 0, tally.v), 0.75);
    EXPECT_EQ(ValueOutcome(50, 60, est.data(), 1, tally.v), -0.25);
    // A fresh successor counts as mean 0: a sure win for type 0, 0 otherwise.
    Tally heels;
    heels.v[0] = 2;
    EXPECT_EQ(ValueOutcome(0, 0, est.data(), 0, heels.v), 1);
    EXPECT_EQ(ValueOutcome(69, 62, est.data(), 3, heels.v), 3.5);
}
