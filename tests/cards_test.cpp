// The deck, the draw and the tables of a player's choices.
#include "engine/cards.h"
#include "engine/random.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <set>

TEST(CardsTest, DrawRemovesOneUniformCardAndResets) {
    FillDeck();
    SeedRandom(7);
    DeckRemaining = 52;
    std::set<int> drawn;
    for (int i = 0; i < 52; i++)
        drawn.insert(DrawCard());
    EXPECT_EQ(drawn.size(), 52u); // a whole deck without repeats
    EXPECT_EQ(DeckRemaining, 0);

    // The last live card is the only choice; an empty deck starts afresh.
    DeckRemaining = 1;
    Card first = Deck[0];
    EXPECT_EQ(DrawCard(), first);
    EXPECT_EQ(DeckRemaining, 0);
    DrawCard();
    EXPECT_EQ(DeckRemaining, 51);

    // The same seed deals the same cards from the same deck order.
    FillDeck();
    SeedRandom(99);
    DeckRemaining = 52;
    Card a[13], b[13];
    for (Card &c : a)
        c = DrawCard();
    FillDeck();
    SeedRandom(99);
    DeckRemaining = 52;
    for (Card &c : b)
        c = DrawCard();
    EXPECT_TRUE(std::equal(a, a + 13, b));
}

TEST(CardsTest, ChoiceTables) {
    const uint8_t keep14[6] = {2, 3, 4, 5, 0, 1};
    EXPECT_TRUE(std::equal(keep14, keep14 + 6, KeepTable[14]));
    const uint8_t order9[4] = {1, 2, 3, 0};
    EXPECT_TRUE(std::equal(order9, order9 + 4, PlayOrderTable[9]));
    // Every keep row splits the six cards; every order is a permutation, in
    // lexicographic order.
    for (int k = 0; k < 15; k++) {
        std::set<int> all(KeepTable[k], KeepTable[k] + 6);
        EXPECT_EQ(all.size(), 6u) << k;
    }
    for (int q = 1; q < 24; q++)
        EXPECT_TRUE(std::lexicographical_compare(PlayOrderTable[q - 1], PlayOrderTable[q - 1] + 4,
                                                 PlayOrderTable[q], PlayOrderTable[q] + 4));
    EXPECT_EQ(CardRank(43), 10); // a jack
    EXPECT_EQ(CardRank(44), 11);
    EXPECT_EQ(CardValue[CardRank(51)], 10);
}
