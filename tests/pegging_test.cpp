// The play: whole plays into segments, and the points of single cards.
#include "engine/pegging.h"
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {
// Ranks written as A 2 3 4 5 6 7 8 9 T J Q K.
int RankOf(char c) {
    const std::string names = "A23456789TJQK";
    return (int)names.find(c);
}

std::array<int, 7> Play(const char *dealer, const char *pone) {
    int8_t ranks[8], segments[7];
    for (int k = 0; k < 4; k++) {
        ranks[k] = (int8_t)RankOf(dealer[k]);
        ranks[4 + k] = (int8_t)RankOf(pone[k]);
    }
    PegPlay(ranks, segments);
    std::array<int, 7> out;
    for (int k = 0; k < 7; k++)
        out[k] = segments[k];
    return out;
}

// Points of each card laid in turn on a fresh series.
std::vector<int> Series(const char *cards) {
    SeriesLength = 0;
    SeriesCount = 0;
    std::vector<int> points;
    for (const char *c = cards; *c; c++)
        points.push_back(ScorePlayedCard(RankOf(*c)));
    return points;
}
} // namespace

TEST(PeggingTest, WholePlays) {
    struct Case {
        const char *dealer, *pone;
        std::array<int, 7> segments;
    } cases[] = {
        // 15 for 2, go, 15 for 2, last card: all to the dealer.
        {"5555", "TJQK", {6, 0, 0, 0, 0, 0, 0}},
        // The pone pairs the 7, the dealer takes the go, the pone pairs the 9
        // and takes the go, the dealer's lone ten is the last card.
        {"789T", "6789", {0, 2, 1, 3, 1, 0, 0}},
        {"3456", "2345", {0, 7, 1, 0, 0, 0, 0}},
        {"A234", "A234", {9, 0, 0, 0, 0, 0, 0}},
        // Two series of 31 each: 31 for 2, fifteen for 2, 31 with a pair for
        // 4, and no last-card point after the eighth card makes 31.
        {"KK68", "TA98", {8, 0, 0, 0, 0, 0, 0}},
        // Only goes: the pone's go opens segment 1; the dealer's go and last
        // card both fall into segment 2.
        {"KQJT", "9876", {0, 1, 2, 0, 0, 0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Play(c.dealer, c.pone), c.segments) << c.dealer << " " << c.pone;
}

TEST(PeggingTest, SeriesPoints) {
    struct Case {
        const char *cards;
        std::vector<int> points;
    } cases[] = {
        {"3574", {0, 0, 2, 0}},  // the 7 makes fifteen; 3 5 7 4 is no run
        {"534", {0, 0, 3}},      // runs in any order
        {"3452", {0, 0, 3, 4}},  // the longest tail counts
        {"3435", {0, 0, 0, 5}},  // fifteen and the run 4 3 5
        {"7777", {0, 2, 6, 12}}, // pairs, pairs royal, double pairs royal
        {"T5K6", {0, 2, 0, 2}},  // fifteen, then 31 for 2
        {"KK", {0, 2}},          // a pair of ten-cards
        {"KQJ", {0, 0, 3}},      // a run of court cards
        {"A2A3", {0, 0, 0, 3}},  // the tail 2 A 3 is a run
        {"2332", {0, 0, 2, 0}},  // a pair not immediately before scores nothing
    };
    for (const Case &c : cases)
        EXPECT_EQ(Series(c.cards), c.points) << c.cards;
    // 31 starts a new series.
    Series("T5K6");
    EXPECT_EQ(SeriesCount, 0);
    EXPECT_EQ(SeriesLength, 0);
    EXPECT_EQ(ScorePlayedCard(RankOf('5')), 0);
}

namespace {
// Lays every rank on the series and on its copy, comparing the quick scorer
// with the rule, then goes on from each series that is still open.
void CompareScorers(const int8_t *series, int8_t length, int8_t count, int depth, long *checked) {
    for (int rank = 0; rank < 13; rank++) {
        if (count + kCountValue[rank] > 31) continue;
        int8_t plain[8], quick[8];
        std::memcpy(plain, series, sizeof plain);
        std::memcpy(quick, series, sizeof quick);
        int8_t plainLength = length, plainCount = count, quickLength = length, quickCount = count;
        int want = ScoreCardOnSeries(plain, &plainLength, &plainCount, rank);
        int got = ScoreCardFast(quick, &quickLength, &quickCount, rank);
        ++*checked;
        ASSERT_EQ(got, want) << "rank " << rank << " after " << (int)length << " cards";
        ASSERT_EQ(quickLength, plainLength);
        ASSERT_EQ(quickCount, plainCount);
        ASSERT_EQ(std::memcmp(quick, plain, plainLength), 0);
        if (plainLength > 0 && depth + 1 < 8)
            CompareScorers(plain, plainLength, plainCount, depth + 1, checked);
    }
}
} // namespace

TEST(PeggingTest, QuickScorerMatchesTheRule) {
    // Every series of up to eight cards that stays at 31 or below.
    int8_t series[8] = {};
    long checked = 0;
    CompareScorers(series, 0, 0, 0, &checked);
    EXPECT_GT(checked, 13000000);
}
