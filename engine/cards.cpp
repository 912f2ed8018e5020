// Card encoding, the deck, the draw and the keep and play-order tables.
#include "engine/cards.h"
#include "engine/random.h"

// The count value runs ace 1 through ten 10, and jack, queen and king are 10 as well.
const int CardValue[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 10};
Card Deck[52];
int DeckRemaining = 52;

// The 15 rows are the C(6,4) ways to keep four of six cards.
const uint8_t KeepTable[15][6] = {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 4, 3, 5}, {0, 1, 2, 5, 3, 4},
                                  {0, 1, 3, 4, 2, 5}, {0, 1, 3, 5, 2, 4}, {0, 1, 4, 5, 2, 3},
                                  {0, 2, 3, 4, 1, 5}, {0, 2, 3, 5, 1, 4}, {0, 2, 4, 5, 1, 3},
                                  {0, 3, 4, 5, 1, 2}, {1, 2, 3, 4, 0, 5}, {1, 2, 3, 5, 0, 4},
                                  {1, 2, 4, 5, 0, 3}, {1, 3, 4, 5, 0, 2}, {2, 3, 4, 5, 0, 1}};

// The 24 rows are all 4! orders of four cards.
const uint8_t PlayOrderTable[24][4] = {
    {0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 1, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {0, 3, 2, 1},
    {1, 0, 2, 3}, {1, 0, 3, 2}, {1, 2, 0, 3}, {1, 2, 3, 0}, {1, 3, 0, 2}, {1, 3, 2, 0},
    {2, 0, 1, 3}, {2, 0, 3, 1}, {2, 1, 0, 3}, {2, 1, 3, 0}, {2, 3, 0, 1}, {2, 3, 1, 0},
    {3, 0, 1, 2}, {3, 0, 2, 1}, {3, 1, 0, 2}, {3, 1, 2, 0}, {3, 2, 0, 1}, {3, 2, 1, 0}};

void FillDeck() {
    for (int i = 0; i < 52; i++)
        Deck[i] = (Card)i;
}

Card DrawCard() {
    // An out-of-range count restarts with all 52 cards live. Deck always stays a permutation of
    // 0..51, so no refill is needed.
    if (DeckRemaining <= 0 || DeckRemaining > 52) DeckRemaining = 52;
    int r = NextRandom() % DeckRemaining;
    DeckRemaining--;
    Card c = Deck[r];
    // The chosen card is swapped to just past the live part, so drawn cards collect at the tail.
    Deck[r] = Deck[DeckRemaining];
    Deck[DeckRemaining] = c;
    return c;
}
