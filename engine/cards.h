// Cards, the deck and the draw, and the fixed tables of a player's choices.
#pragma once
#include <cstdint>

typedef int8_t Card; // rank * 4 + suit; rank 0 ace .. 12 king

inline int CardRank(Card c) { return c >> 2; }
inline int CardSuit(Card c) { return c & 3; }

extern const int CardValue[13]; // count value by rank: 1..10, court cards 10
extern Card Deck[52];
extern int DeckRemaining;                   // live part is Deck[0 .. DeckRemaining-1]
extern const uint8_t KeepTable[15][6];      // four kept (ascending), two laid away
extern const uint8_t PlayOrderTable[24][4]; // permutations of 0..3, lexicographic

void FillDeck(); // 0..51 in order
Card DrawCard(); // removes one uniformly chosen card from the live deck
