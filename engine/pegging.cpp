// The play: committed play orders, the go, fifteens, thirty-ones, pairs and
// runs, with the points returned as alternating segments.
#include "engine/pegging.h"
#include "engine/cards.h"
#include <cstring>

// Indexed by how many same-rank cards come just before the new one.
const int PairPoints[4] = {0, 2, 6, 12};

int8_t SeriesRanks[8];
int SeriesLength = 0;
int SeriesCount = 0;

int ScorePlayedCard(int rank) {
    // ScoreCardOnSeries works on int8_t length and count, so the globals pass through narrow
    // copies and are written back.
    int8_t length = (int8_t)SeriesLength, count = (int8_t)SeriesCount;
    int points = ScoreCardOnSeries(SeriesRanks, &length, &count, rank);
    SeriesLength = length;
    SeriesCount = count;
    return points;
}

void PegPlay(const int8_t *ranks, int8_t *segments) {
    std::memset(segments, 0, kPegSegments);
    SeriesLength = 0;
    SeriesCount = 0;
    int played[8] = {};
    // Mover 1 is the pone, who leads from ranks[4..7]. Segment 0 starts as the dealer's, so the
    // pone's first points open segment 1.
    int mover = 1, lastLaid = 0, lastScorer = 0, segment = 0, cardsPlayed = 0;
    auto credit = [&](int player, int points) {
        if (player != lastScorer) {
            segment++;
            lastScorer = player;
        }
        segments[segment] = (int8_t)(segments[segment] + points);
    };
    for (;;) {
        int base = mover ? 4 : 0, found = -1;
        for (int k = base; k < base + 4; k++)
            if (!played[k] && SeriesCount + CardValue[ranks[k]] <= 31) {
                found = k;
                break;
            }
        if (found < 0) {
            // The last side to lay a card is to move again only after the other side passed, so
            // this is the go, or the point for the last card after the eighth card.
            if (mover == lastLaid) {
                // Neither side can lay a card: the last to lay one scores.
                credit(mover, 1);
                if (cardsPlayed == 8) return;
                SeriesCount = 0;
                SeriesLength = 0;
            }
        } else {
            lastLaid = mover;
            played[found] = 1;
            cardsPlayed++;
            int points = ScorePlayedCard(ranks[found]);
            if (points) credit(mover, points);
            // A count of 0 right after a lay means 31 was made and already scored, so the last
            // card earns no go point.
            if (SeriesCount == 0 && cardsPlayed == 8) return;
        }
        mover ^= 1;
    }
}
