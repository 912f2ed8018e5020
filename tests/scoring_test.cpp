// The show: the rank table against an independent count, and flush and nobs.
#include "engine/memblocks.h"
#include "engine/probtable.h"
#include "engine/scoring.h"
#include <algorithm>
#include <gtest/gtest.h>

namespace {
struct ScoringTest : ::testing::Test {
    static void SetUpTestSuite() {
        if (ScoreTable) return;
        ScoreTable = (int8_t *)AllocBlock(kScoreTableBytes);
        BuildScoreTable();
    }
};

Card C(int rank, int suit) { return (Card)(rank * 4 + suit); }

// Fifteens, pairs and runs counted over the subsets of the five cards: runs
// are the subsets of the largest size that hold distinct consecutive ranks.
int CountBySubsets(const int *r) {
    int points = 0;
    for (int mask = 1; mask < 32; mask++) {
        int n = __builtin_popcount(mask), total = 0;
        for (int k = 0; k < 5; k++)
            if (mask & (1 << k)) total += CardValue[r[k]];
        if (n >= 2 && total == 15) points += 2;
        if (n == 2) {
            int a = __builtin_ctz(mask), b = 31 - __builtin_clz(mask);
            if (r[a] == r[b]) points += 2;
        }
    }
    for (int size = 5; size >= 3; size--) {
        int runs = 0;
        for (int mask = 1; mask < 32; mask++) {
            if (__builtin_popcount(mask) != size) continue;
            int seen[13] = {}, low = 13, high = -1, distinct = 1;
            for (int k = 0; k < 5; k++)
                if (mask & (1 << k)) {
                    if (seen[r[k]]++) distinct = 0;
                    low = std::min(low, r[k]);
                    high = std::max(high, r[k]);
                }
            if (distinct && high - low == size - 1) runs++;
        }
        if (runs) {
            points += runs * size;
            break;
        }
    }
    return points;
}
} // namespace

TEST_F(ScoringTest, TableMatchesAnIndependentCount) {
    int index = 0, largest = 0;
    int r[5];
    for (r[4] = 0; r[4] < 13; r[4]++)
        for (r[3] = 0; r[3] < 13; r[3]++)
            for (r[2] = 0; r[2] < 13; r[2]++)
                for (r[1] = 0; r[1] < 13; r[1]++)
                    for (r[0] = 0; r[0] < 13; r[0]++, index++) {
                        ASSERT_EQ(index, ScoreIndex(r[0], r[1], r[2], r[3], r[4]));
                        ASSERT_EQ(ScoreTable[index], CountBySubsets(r)) << index;
                        bool fiveAlike =
                            r[0] == r[1] && r[1] == r[2] && r[2] == r[3] && r[3] == r[4];
                        if (!fiveAlike) largest = std::max(largest, (int)ScoreTable[index]);
                    }
    EXPECT_EQ(largest, 28);
}

TEST_F(ScoringTest, KnownEntries) {
    struct Case {
        int r0, r1, r2, r3, rs, index, points;
    } cases[] = {
        {4, 4, 4, 10, 4, 136946, 28}, // 5 5 5 J, 5 turned
        {0, 1, 2, 3, 12, 349674, 8},  // A 2 3 4, king: run of four and two fifteens
        {2, 3, 4, 4, 5, 152310, 14},  // 3 4 5 5, 6: double run of four, pair, two fifteens
        {1, 2, 2, 3, 3, 0, 16},       // double-double run 2 3 3 4 4
        {2, 2, 2, 3, 4, 0, 21},       // triple run 9, three pairs 6, three fifteens 6
        {0, 2, 8, 10, 12, 0, 0},      // A 3 9 J K: nothing
    };
    for (const Case &c : cases) {
        int index = ScoreIndex(c.r0, c.r1, c.r2, c.r3, c.rs);
        if (c.index) {
            EXPECT_EQ(index, c.index);
        }
        EXPECT_EQ(ScoreTable[index], c.points) << index;
    }
}

TEST_F(ScoringTest, FlushAndNobs) {
    // 5 5 5 J with a 5 turned: nobs only with the jack of the starter's suit.
    Card hand[4] = {C(4, 0), C(4, 1), C(4, 2), C(10, 3)};
    EXPECT_EQ(ScoreHand(hand, C(4, 3), 0), 29);
    EXPECT_EQ(ScoreHand(hand, C(4, 3), 1), 29);
    hand[3] = C(10, 2);
    EXPECT_EQ(ScoreHand(hand, C(4, 3), 0), 28);

    // A 3 7 9 (no rank points) of one suit: four as a hand, none as a crib,
    // five either way with a starter of the suit.
    Card flush[4] = {C(0, 1), C(2, 1), C(6, 1), C(8, 1)};
    EXPECT_EQ(ScoreHand(flush, C(11, 2), 0), 4);
    EXPECT_EQ(ScoreHand(flush, C(11, 2), 1), 0);
    EXPECT_EQ(ScoreHand(flush, C(11, 1), 0), 5);
    EXPECT_EQ(ScoreHand(flush, C(11, 1), 1), 5);
    // Three of the suit and a starter of the suit are no flush.
    flush[3] = C(8, 0);
    EXPECT_EQ(ScoreHand(flush, C(11, 1), 0), 0);
    // A five-card flush holding the jack of the starter's suit: 5 + 1 more.
    Card jacks[4] = {C(0, 1), C(2, 1), C(6, 1), C(10, 1)};
    EXPECT_EQ(ScoreHand(jacks, C(12, 1), 1), ScoreTable[ScoreIndex(0, 2, 6, 10, 12)] + 6);
}
