// The play: each side lays its four kept cards in a committed order; the
// points come back as segments that alternate between the players.
#pragma once
#include <cstdint>

// Count values by rank (the same as CardValue), for the inline scorer.
constexpr int8_t kCountValue[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 10};

constexpr int kPegSegments = 7; // even segments dealer, odd segments pone

// Points for a card matching the rank of the 0..3 cards laid just before it.
extern const int PairPoints[4];

// The current series: ranks laid since the count last started at 0, their
// number and the running count. Owned by ScorePlayedCard, reset by PegPlay.
extern int8_t SeriesRanks[8];
extern int SeriesLength;
extern int SeriesCount;

// ranks: the dealer's four kept ranks in his play order, then the pone's four
// in hers. Fills the seven segments (segment 0 belongs to the dealer).
void PegPlay(const int8_t *ranks, int8_t *segments);
// Lays a card of `rank` on the current series; result the points it scores.
int ScorePlayedCard(int rank);
// The same on a series held elsewhere: its ranks, length and count.
inline int ScoreCardOnSeries(int8_t *series, int8_t *length, int8_t *count, int rank) {
    int n = *length;
    if (n == 0) {
        series[0] = (int8_t)rank;
        *length = 1;
        *count = (int8_t)kCountValue[rank];
        return 0;
    }
    series[n++] = (int8_t)rank;
    int total = *count + kCountValue[rank];
    int points = (total == 15 || total == 31) ? 2 : 0;
    int same = 0;
    for (int k = n - 2; k >= 0 && same < 3 && series[k] == rank; k--)
        same++;
    points += PairPoints[same];
    if (same == 0 && n >= 3) {
        // The longest tail of distinct ranks that are consecutive. Tails are
        // grown from the newest card; once a rank repeats, no longer tail
        // can be distinct.
        int seen = 1 << rank, low = rank, high = rank, run = 0;
        for (int k = n - 2; k >= 0; k--) {
            int bit = 1 << series[k];
            if (seen & bit) break;
            seen |= bit;
            if (series[k] < low) low = series[k];
            if (series[k] > high) high = series[k];
            int length = n - k;
            if (length >= 3 && high - low == length - 1) run = length;
        }
        points += run;
    }
    if (total == 31) {
        total = 0;
        n = 0;
    }
    *length = (int8_t)n;
    *count = (int8_t)total;
    return points;
}

// The distance from the lowest of three ranks to the highest; 99 when two
// are equal.
inline int SpanOfThree(int a, int b, int c) {
    if (a == b || b == c || a == c) return 99;
    int low = a < b ? a : b, high = a < b ? b : a;
    low = c < low ? c : low;
    high = c > high ? c : high;
    return high - low;
}

// The same points and series as ScoreCardOnSeries, for the matrix fill's
// play: runs are told by the ranks' bits forming one unbroken block.
inline int ScoreCardFast(int8_t *series, int8_t *length, int8_t *count, int rank) {
    int n = *length, total = *count + kCountValue[rank];
    series[n] = (int8_t)rank;
    if (n == 0) {
        *length = 1;
        *count = (int8_t)total;
        return 0;
    }
    int points = (total == 15 || total == 31) ? 2 : 0;
    if (series[n - 1] == rank) {
        int same = 1;
        if (n >= 2 && series[n - 2] == rank) same = n >= 3 && series[n - 3] == rank ? 3 : 2;
        points += PairPoints[same];
    } else if (n >= 2 && SpanOfThree(rank, series[n - 1], series[n - 2]) <= n) {
        // (A run holds the last three cards, all different, and at most
        // n + 1 cards, so their ranks lie within n of each other.) Tails of
        // distinct ranks, longest last; a tail is a run when its ranks' bits
        // are consecutive (adding the lowest bit clears them all).
        unsigned seen = (1u << rank) | (1u << series[n - 1]);
        int run = 0;
        for (int k = n - 2; k >= 0; k--) {
            unsigned bit = 1u << series[k];
            if (seen & bit) break;
            seen |= bit;
            if (((seen + (seen & (0u - seen))) & seen) == 0) run = n + 1 - k;
        }
        points += run;
    }
    if (total == 31) {
        *length = 0;
        *count = 0;
    } else {
        *length = (int8_t)(n + 1);
        *count = (int8_t)total;
    }
    return points;
}
