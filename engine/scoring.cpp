// The show: the rank table of fifteens, pairs and runs built from the counting
// rules at start-up, and the hand score with flush and nobs added by suit.
#include "engine/scoring.h"
#include "engine/probtable.h"

namespace {
// Points for fifteens, pairs and runs of five ranks.
int RankPoints(const int *ranks) {
    int points = 0;
    // Fifteens: every combination of two or more cards totalling 15.
    for (int mask = 3; mask < 32; mask++) {
        if ((mask & (mask - 1)) == 0) continue; // a single card
        int total = 0;
        for (int k = 0; k < 5; k++)
            if (mask & (1 << k)) total += CardValue[ranks[k]];
        if (total == 15) points += 2;
    }
    // Pairs: every two cards of equal rank.
    for (int a = 0; a < 5; a++)
        for (int b = a + 1; b < 5; b++)
            if (ranks[a] == ranks[b]) points += 2;
    // Runs: the longest stretch of consecutive ranks present, three or more
    // long, once for every way of choosing its cards.
    int counts[13] = {};
    for (int k = 0; k < 5; k++)
        counts[ranks[k]]++;
    for (int start = 0; start < 13;) {
        if (counts[start] == 0) {
            start++;
            continue;
        }
        int end = start, ways = 1;
        while (end < 13 && counts[end] > 0)
            ways *= counts[end++];
        if (end - start >= 3) points += (end - start) * ways;
        start = end;
    }
    return points;
}
} // namespace

void BuildScoreTable() {
    int ranks[5];
    int index = 0;
    for (ranks[4] = 0; ranks[4] < 13; ranks[4]++)
        for (ranks[3] = 0; ranks[3] < 13; ranks[3]++)
            for (ranks[2] = 0; ranks[2] < 13; ranks[2]++)
                for (ranks[1] = 0; ranks[1] < 13; ranks[1]++)
                    for (ranks[0] = 0; ranks[0] < 13; ranks[0]++)
                        ScoreTable[index++] = (int8_t)RankPoints(ranks);
}

int ScoreHand(const Card *cards, Card starter, int isCrib) {
    int rs = CardRank(starter);
    int points = ScoreTable[ScoreIndex(CardRank(cards[0]), CardRank(cards[1]), CardRank(cards[2]),
                                       CardRank(cards[3]), rs)];
    int suit = CardSuit(cards[0]);
    if (CardSuit(cards[1]) == suit && CardSuit(cards[2]) == suit && CardSuit(cards[3]) == suit) {
        if (CardSuit(starter) == suit)
            points += 5;
        else if (!isCrib)
            points += 4;
    }
    int starterSuit = CardSuit(starter);
    for (int k = 0; k < 4; k++)
        if (CardRank(cards[k]) == 10 && CardSuit(cards[k]) == starterSuit) points++;
    return points;
}
