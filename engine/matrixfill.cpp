// Filling the payoff matrix. Each player's 360 choices are the ordered
// four-card sequences of his six cards; the play is explored once for every
// pair of rank sequences, sharing the cards laid so far, and each finished
// play is kept as a leaf; then every leaf is valued at the position for all
// the choice pairs that lay those ranks, from blocks of values by keeps
// worked out once for each pair of scores after the play. The play does
// not depend on the position, so with helper threads the next deal is drawn
// ahead and played in the background while the current one is valued and
// solved. The work is shared out to the step's helper threads.
#include "engine/deal.h"
#include "engine/pegging.h"
#include "engine/random.h"
#include "engine/scoring.h"
#include "engine/stepstate.h"
#include "engine/team.h"
#include "engine/valuation.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
constexpr int kMaxNodes = 1 + 6 + 30 + 120 + 360;

// One player's choices arranged by the ranks they lay: node 0 is the empty
// sequence, and the choices (keep row x 24 + play-order row) are stored so
// that those beneath any node, laying its ranks first, form one range.
struct ChoiceTrie {
    int16_t child[kMaxNodes][13];
    int8_t childRanks[kMaxNodes][6];
    int8_t childCount[kMaxNodes];
    int8_t minValue[kMaxNodes]; // least count value among the children
    int16_t first[kMaxNodes];   // the choices beneath each node in choices[]
    int16_t count[kMaxNodes];
    // The node's ranks as a multiset, 3 bits of count per rank. Nodes with
    // the same multiset have the same cards left, so the trees beneath them
    // match branch for branch, with ranges of the same lengths.
    uint64_t ranksLaid[kMaxNodes];
    // A side's key in the tail cache by its node and which of the node's
    // cards still wait (bit k: card k): the multiset (bits 0-38), the
    // waiting ranks in order (4 bits each, bits 39-54) and their number
    // (bits 55-57).
    uint64_t key[kMaxNodes][16];
    int16_t choices[kChoices];
    int8_t keeps[kChoices]; // the keep row (choice / 24) of each entry of choices[]
    // For the matrix: each entry's first cell as the dealer's row, its
    // column as the pone's, and its keep row x 15 (its row of value blocks).
    int rowStart[kChoices];
    int column[kChoices];
    uint8_t keepRow[kChoices];
    int nodes;
};

// Gives every node the range of choices beneath it, in depth-first order.
int AssignRanges(ChoiceTrie &trie, int node, int depth, const int16_t *head, const int16_t *next,
                 int at) {
    trie.first[node] = (int16_t)at;
    if (depth == 4) {
        for (int c = head[node]; c >= 0; c = next[c]) {
            trie.keeps[at] = (int8_t)(c / 24);
            trie.keepRow[at] = (uint8_t)(c / 24 * 15);
            trie.rowStart[at] = c * kChoices;
            trie.column[at] = c;
            trie.choices[at++] = (int16_t)c;
        }
    } else {
        for (int k = 0; k < trie.childCount[node]; k++)
            at = AssignRanges(trie, trie.child[node][trie.childRanks[node][k]], depth + 1, head,
                              next, at);
    }
    trie.count[node] = (int16_t)(at - trie.first[node]);
    return at;
}

void BuildTrie(ChoiceTrie &trie, const Card *hand) {
    int16_t head[kMaxNodes], next[kChoices];
    std::memset(trie.child, -1, sizeof trie.child);
    std::memset(trie.childCount, 0, sizeof trie.childCount);
    trie.nodes = 1;
    head[0] = -1;
    trie.ranksLaid[0] = 0;
    trie.key[0][0] = 0;
    for (int c = 0; c < kChoices; c++) {
        int node = 0;
        for (int k = 0; k < 4; k++) {
            int r = CardRank(hand[KeepTable[c / 24][PlayOrderTable[c % 24][k]]]);
            if (trie.child[node][r] < 0) {
                int fresh = trie.nodes++;
                trie.child[node][r] = (int16_t)fresh;
                head[fresh] = -1;
                trie.ranksLaid[fresh] = trie.ranksLaid[node] + (1ull << (3 * r));
                // Card k is the newest: when it waits, its rank follows the
                // parent's waiting ranks.
                for (int waits = 0; waits < 1 << (k + 1); waits++) {
                    uint64_t before = trie.key[node][waits & ~(1 << k)] - trie.ranksLaid[node];
                    if (waits >> k & 1) {
                        uint64_t n = before >> 55;
                        before += (uint64_t)r << (39 + 4 * n);
                        before += 1ull << 55;
                    }
                    trie.key[fresh][waits] = trie.ranksLaid[fresh] + before;
                }
            }
            node = trie.child[node][r];
        }
        next[c] = head[node];
        head[node] = (int16_t)c;
    }
    for (int node = 0; node < trie.nodes; node++) {
        int least = 99;
        for (int r = 0; r < 13; r++)
            if (trie.child[node][r] >= 0) {
                trie.childRanks[node][trie.childCount[node]++] = (int8_t)r;
                if (CardValue[r] < least) least = CardValue[r];
            }
        trie.minValue[node] = (int8_t)least;
    }
    AssignRanges(trie, 0, 0, head, next, 0);
}

// What is known of one side's sequence: its node, how many of its first
// cards are placed, their ranks, and which of them still wait to be laid.
struct Side {
    int16_t node;
    int8_t length;
    int8_t ranks[4];
    uint32_t waiting; // byte k: count value of card k while it waits, else kNone
};
constexpr uint32_t kNone = 0x7F;
constexpr uint32_t kAllNone = 0x7F7F7F7F;

// By count: the room left under 31 in every byte, plus 0x80.
struct FitTable {
    uint32_t room[32];
    constexpr FitTable() : room() {
        for (int count = 0; count < 32; count++)
            room[count] = (uint32_t)(31 - count) * 0x01010101u + 0x80808080u;
    }
};
constexpr FitTable kFit;

// The first waiting card of the side that fits under 31, or -1. Each byte of
// limit + 0x80 - value keeps its top bit exactly when value <= limit.
inline int FirstFitting(const Side &side, int count) {
    uint32_t fits = (kFit.room[count] - side.waiting) & 0x80808080u;
    return fits ? __builtin_ctz(fits) >> 3 : -1;
}

// Places rank r, at trie node `node`, as the next card of the sequence (its
// byte of waiting goes from kNone to the card's value).
inline void Place(Side &side, int r, int node) {
    int length = side.length;
    side.node = (int16_t)node;
    side.ranks[length] = (int8_t)r;
    side.length = (int8_t)(length + 1);
    side.waiting ^= (kNone ^ (uint32_t)kCountValue[r]) << (8 * length);
}

struct PlayState {
    int8_t series[8];
    int8_t seriesLength, count, mover, lastLaid, lastScorer, segment, cardsPlayed;
    int8_t passed; // bit x: side x could not lay a card in this series
    int8_t segments[8];
    Side side[2];
};

// Tasks are the states after three cards: the pone's first, the dealer's
// first and the pone's second card always fit, one branch per distinct rank.
constexpr int kMaxTasks = 6 * 6 * 5;

// A finished play: the choices beneath the two sides' nodes (ranges of the
// tries' choice lists, dealer then pone) and its segments.
struct PlayLeaf {
    int16_t first[2];
    int16_t count[2];
    int8_t segments[8];
};
static_assert(sizeof(PlayLeaf) == 16, "leaf layout");

// The play of one deal, whatever the position: the cards, each side's
// choices by the ranks they lay, and every finished play. The leaves cover
// every choice pair once, so a task's leaves never outnumber its cells.
struct PlayedDeal {
    Card dealer[6], pone[6], starter;
    uint32_t stamp; // new for every deal prepared (tail caches key on it)
    ChoiceTrie trie[2];
    PlayState tasks[kMaxTasks];
    int taskCount;
    int leafStart[kMaxTasks]; // each task's room in leaves
    int leafCount[kMaxTasks];
    PlayLeaf leaves[kChoices * kChoices];
};

// What the values of one position add to the play: the scores of the show,
// the worth of a finished game and the matrix, with each task's equality.
struct FillJob {
    int d, p, t, heels;
    const EstimateRecord *estimates;
    double *matrix;
    const PlayedDeal *deal;
    int8_t dealerHand[15], poneHand[15], crib[15][15];
    int16_t showOffset[15][15];       // pone's hand x 121 + dealer's hand + crib
    int dealerShowMost, poneShowMost; // the most the show can give each side
    double dealerWins[kScores + 40];  // value of a dealer win, by the pone's score
    double poneWins[kScores + 40];    // value of a pone win, by the dealer's score
};
FillJob Job;

// Every thread that plays or values keeps its own caches, by slot.
constexpr int kThreadSlots = 9; // the caller and up to eight helpers
std::atomic<int> ThreadSlotsTaken{0};
thread_local int ThreadSlotTaken = -1;
// This thread's slot; kThreadSlots or more: none left (no caches).
int ThreadSlot() {
    if (ThreadSlotTaken < 0) ThreadSlotTaken = ThreadSlotsTaken.fetch_add(1);
    return ThreadSlotTaken;
}

// Once the play is over, a cell's value depends only on the two scores
// after the play and the two keeps: the 15 x 15 values of each pair of
// scores are worked out once per position and thread and kept here, found
// by the pair of scores.
constexpr int kBlockSlots = 256;
struct BlockCache {
    uint32_t epoch;                      // new with every position, and when the slots run out
    int used;                            // slots taken in this epoch
    uint32_t tag[kPositions];            // by dealer x 121 + pone: the epoch its block was kept in
    uint16_t at[kPositions];             // and its slot
    double values[kBlockSlots][15 * 15]; // by dealer's keep x 15 + pone's keep
};
BlockCache BlockCaches[kThreadSlots];

// The values by keeps once the play leaves the dealer at `dealer` and the
// pone at `pone`, both below 121.
void ComputeBlock(const FillJob &job, int dealer, int pone, double *values) {
    const EstimateRecord *est = job.estimates;
    const bool flip = job.t == 0;
    if (dealer + job.dealerShowMost < 121 && pone + job.poneShowMost < 121) {
        // Nobody can reach 121 in the show either: every cell reads the
        // position that follows, dealer and pone exchanged.
        const EstimateRecord *next = est + pone * kScores + dealer;
        for (int i = 0; i < 15; i++)
            for (int j = 0; j < 15; j++) {
                double mean = next[job.showOffset[i][j]].mean;
                values[i * 15 + j] = flip ? 1 - mean : -mean;
            }
        return;
    }
    double poneWin = job.poneWins[dealer];
    for (int i = 0; i < 15; i++) {
        int withHand = dealer + job.dealerHand[i];
        for (int j = 0; j < 15; j++) {
            int poneScore = pone + job.poneHand[j];
            double v;
            if (poneScore >= 121) {
                v = poneWin;
            } else if (withHand >= 121) {
                v = job.dealerWins[poneScore];
            } else {
                int dealerScore = withHand + job.crib[i][j];
                if (dealerScore >= 121) {
                    v = job.dealerWins[poneScore];
                } else {
                    double mean = est[poneScore * kScores + dealerScore].mean;
                    v = flip ? 1 - mean : -mean;
                }
            }
            values[i * 15 + j] = v;
        }
    }
}

// Starts a new epoch of the cache: every block kept so far is forgotten.
void NewEpoch(BlockCache &cache) {
    if (++cache.epoch == 0) {
        std::memset(cache.tag, 0, sizeof cache.tag);
        cache.epoch = 1;
    }
    cache.used = 0;
}

// The block for the scores after the play, from the thread's cache (or
// worked out into `scratch` when the thread has no cache).
inline const double *ValueBlock(const FillJob &job, BlockCache *cache, int dealer, int pone,
                                double *scratch) {
    if (!cache) {
        ComputeBlock(job, dealer, pone, scratch);
        return scratch;
    }
    int key = dealer * kScores + pone;
    if (cache->tag[key] == cache->epoch) return cache->values[cache->at[key]];
    if (cache->used == kBlockSlots) NewEpoch(*cache);
    int at = cache->used++;
    ComputeBlock(job, dealer, pone, cache->values[at]);
    cache->tag[key] = cache->epoch;
    cache->at[key] = (uint16_t)at;
    return cache->values[at];
}

void Credit(PlayState &s, int player, int points) {
    if (player != s.lastScorer) {
        s.segment++;
        s.lastScorer = player;
    }
    s.segments[s.segment] = (int8_t)(s.segments[s.segment] + points);
}

// The value of a play in which someone reaches 121: its segments are
// counted in order from the scores before it.
double EndedInPlay(const FillJob &job, const int8_t *seg) {
    int dealer = job.d + job.heels, pone = job.p;
    for (int k = 0; k < kPegSegments; k++) {
        if (k & 1) {
            pone += seg[k];
            if (pone >= 121) return job.poneWins[dealer];
        } else {
            dealer += seg[k];
            if (dealer >= 121) return job.dealerWins[pone];
        }
    }
    return 0;
}

// Keeps a finished play: every choice beneath the two sides' nodes.
inline void AddLeaf(const PlayedDeal &deal, const PlayState &s, PlayLeaf *&out) {
    const ChoiceTrie &dt = deal.trie[0], &pt = deal.trie[1];
    int dn = s.side[0].node, pn = s.side[1].node;
    PlayLeaf &leaf = *out++;
    leaf.first[0] = dt.first[dn];
    leaf.count[0] = dt.count[dn];
    leaf.first[1] = pt.first[pn];
    leaf.count[1] = pt.count[pn];
    std::memcpy(leaf.segments, s.segments, sizeof leaf.segments);
}

// Lays card k of side x's sequence.
inline void Lay(PlayState &s, int x, int k) {
    Side &side = s.side[x];
    s.lastLaid = (int8_t)x;
    side.waiting |= kNone << (8 * k);
    s.cardsPlayed++;
    int points = ScoreCardFast(s.series, &s.seriesLength, &s.count, side.ranks[k]);
    if (points) Credit(s, x, points);
}

// Side x is to lay its last card, not yet known, after the other side has
// laid all of theirs: the play ends with that card. Children of the side's
// node that end alike are kept as one range.
void FinishLastCard(const PlayedDeal &deal, const PlayState &s, int x, PlayLeaf *&out) {
    const ChoiceTrie &trie = deal.trie[x], &other = deal.trie[x ^ 1];
    int node = s.side[x].node, otherNode = s.side[x ^ 1].node;
    int8_t pending[8];
    int rangeFirst = -1, rangeEnd = 0;
    auto flush = [&]() {
        PlayLeaf &leaf = *out++;
        leaf.first[x] = (int16_t)rangeFirst;
        leaf.count[x] = (int16_t)(rangeEnd - rangeFirst);
        leaf.first[x ^ 1] = other.first[otherNode];
        leaf.count[x ^ 1] = other.count[otherNode];
        std::memcpy(leaf.segments, pending, sizeof pending);
    };
    for (int k = 0; k < trie.childCount[node]; k++) {
        int r = trie.childRanks[node][k];
        PlayState c = s;
        if (c.count + kCountValue[r] <= 31) {
            int points = ScoreCardFast(c.series, &c.seriesLength, &c.count, r);
            if (points) Credit(c, x, points);
            if (c.count != 0) Credit(c, x, 1); // the last card, unless it made 31
        } else if (x == c.lastLaid) {
            Credit(c, x, 1); // the go, then the card leads alone: the last card
            Credit(c, x, 1);
        } else {
            Credit(c, x ^ 1, 1); // the other side's go, then the lone last card
            Credit(c, x, 1);
        }
        int child = trie.child[node][r];
        if (rangeFirst >= 0 && std::memcmp(pending, c.segments, sizeof pending) == 0) {
            rangeEnd = trie.first[child] + trie.count[child]; // siblings' ranges adjoin
            continue;
        }
        if (rangeFirst >= 0) flush();
        std::memcpy(pending, c.segments, sizeof pending);
        rangeFirst = trie.first[child];
        rangeEnd = rangeFirst + trie.count[child];
    }
    flush();
}

// Once the count starts again, the rest of the play depends only on the
// cards each side still holds (those placed but not yet laid, in order, and
// the multiset of those to come), who is to lay, who laid and scored last
// and who has passed: the same tail recurs under many openings. Each thread
// keeps the tails of the deal it is playing: the leaves, with ranges taken
// from the start of each side's node and segments counted from the current
// one.
struct TailLeaf {
    int16_t offset[2]; // from the first choice beneath the side's node
    int16_t count[2];
    int8_t segments[8];
};
struct TailEntry {
    uint64_t key[2];
    uint32_t epoch; // the cache's; other epochs are empty slots
    int start, count;
};
constexpr int kTailSlots = 1 << 13; // a power of two
constexpr int kTailLeaves = 1 << 16;
struct TailCache {
    TailEntry entries[kTailSlots];
    TailLeaf leaves[kTailLeaves];
    int used;
    uint32_t deal;  // stamp of the deal whose tails are kept
    uint32_t epoch; // new whenever the cache starts afresh
};
TailCache TailCaches[kThreadSlots];
// The tail cache of the thread's current task, or none.
thread_local TailCache *ThreadTails = nullptr;

template <int Collect> void Explore(PlayedDeal &deal, PlayState &s, PlayLeaf *&out, int fresh);

// One side's part of the key: its node's multiset, the ranks placed but not
// laid, in order, and their number (kept by the trie for every node).
inline uint64_t SideKey(const ChoiceTrie &trie, const Side &side) {
    // Bytes of waiting cards hold their count value, the others kNone (cards
    // not yet placed too): a top bit for each byte that differs from kNone,
    // gathered into bits 0-3.
    uint32_t differs = side.waiting ^ kAllNone;
    differs = (((differs & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | differs) & 0x80808080u;
    return trie.key[side.node][((differs >> 7) * 0x01020408u) >> 24];
}

// Leaves and tails are handled eight bytes at a time. The ranges' firsts
// and counts are small and never negative, and so are the segments (no
// segment reaches 128 points), so whole words add without carries between
// their parts; on this little-endian layout a tail's segments shifted up
// by the current segment's bytes line up with the opening's, and those
// beyond the last segment fall away.
static_assert(sizeof(TailLeaf) == sizeof(PlayLeaf), "tail layout");
inline uint64_t SegmentsWord(const int8_t *segments) {
    uint64_t word;
    std::memcpy(&word, segments, sizeof word);
    return word;
}
// The firsts of the choices beneath the two sides' nodes, as they lie in a
// leaf's first eight bytes (the counts' places zero).
inline uint64_t FirstsWord(const PlayedDeal &deal, const PlayState &s) {
    PlayLeaf base = {};
    base.first[0] = deal.trie[0].first[s.side[0].node];
    base.first[1] = deal.trie[1].first[s.side[1].node];
    uint64_t word;
    std::memcpy(&word, &base, sizeof word);
    return word;
}
inline PlayLeaf ShiftedLeaf(const TailLeaf &t, uint64_t firsts, uint64_t opening, int shift) {
    uint64_t ranges, segments;
    std::memcpy(&ranges, &t, sizeof ranges);
    ranges += firsts;
    segments = opening + (SegmentsWord(t.segments) << shift);
    PlayLeaf leaf;
    std::memcpy(&leaf, &ranges, sizeof ranges);
    std::memcpy(leaf.segments, &segments, sizeof segments);
    return leaf;
}

// Joins neighbouring leaves that end alike and whose choices adjoin, one
// side's range the same and the other's running on; result the new end.
PlayLeaf *MergeLeaves(PlayLeaf *begin, PlayLeaf *end) {
    if (begin == end) return end;
    PlayLeaf *kept = begin;
    for (PlayLeaf *leaf = begin + 1; leaf < end; leaf++) {
        if (SegmentsWord(kept->segments) == SegmentsWord(leaf->segments)) {
            if (kept->first[0] == leaf->first[0] && kept->count[0] == leaf->count[0] &&
                kept->first[1] + kept->count[1] == leaf->first[1]) {
                kept->count[1] = (int16_t)(kept->count[1] + leaf->count[1]);
                continue;
            }
            if (kept->first[1] == leaf->first[1] && kept->count[1] == leaf->count[1] &&
                kept->first[0] + kept->count[0] == leaf->first[0]) {
                kept->count[0] = (int16_t)(kept->count[0] + leaf->count[0]);
                continue;
            }
        }
        *++kept = *leaf;
    }
    return kept + 1;
}

// Writes the leaves of the play from s (the count just started again) from
// the tail cache when it is known there; result 0 when it is not, after
// playing it and keeping it, unless the cache is full; result 1 when done.
int PlayTail(PlayedDeal &deal, PlayState &s, PlayLeaf *&out) {
    if (!ThreadTails) return 0;
    TailCache &cache = *ThreadTails;
    uint64_t key0 = SideKey(deal.trie[0], s.side[0]);
    uint64_t key1 = SideKey(deal.trie[1], s.side[1]) | ((uint64_t)s.mover << 58) |
                    ((uint64_t)s.lastLaid << 59) | ((uint64_t)s.lastScorer << 60) |
                    ((uint64_t)(s.passed & 3) << 61);
    uint64_t h = (key0 * 0x9E3779B97F4A7C15ull) ^ (key1 * 0xC2B2AE3D27D4EB4Full);
    int slot = (int)(h >> 40) & (kTailSlots - 1);
    TailEntry *entry = nullptr;
    for (int probe = 0; probe < 8; probe++, slot = (slot + 1) & (kTailSlots - 1)) {
        TailEntry &e = cache.entries[slot];
        if (e.epoch != cache.epoch) {
            entry = &e;
            break;
        }
        if (e.key[0] == key0 && e.key[1] == key1) {
            uint64_t firsts = FirstsWord(deal, s), opening = SegmentsWord(s.segments);
            int shift = 8 * s.segment;
            for (int k = 0; k < e.count; k++)
                *out++ = ShiftedLeaf(cache.leaves[e.start + k], firsts, opening, shift);
            return 1;
        }
    }
    if (!entry) return 0;
    // Play the tail from a state whose segments start afresh, keep it, then
    // add the opening's segments to its leaves.
    PlayState t = s;
    std::memset(t.segments, 0, sizeof t.segments);
    t.segment = 0;
    PlayLeaf *begin = out;
    Explore<0>(deal, t, out, 1);
    out = MergeLeaves(begin, out);
    int n = (int)(out - begin);
    uint64_t firsts = FirstsWord(deal, s), opening = SegmentsWord(s.segments);
    if (cache.used + n <= kTailLeaves) {
        for (int k = 0; k < n; k++) {
            TailLeaf &c = cache.leaves[cache.used + k];
            uint64_t ranges;
            std::memcpy(&ranges, &begin[k], sizeof ranges);
            ranges -= firsts; // each first is at least its node's
            std::memcpy(&c, &ranges, sizeof ranges);
            std::memcpy(c.segments, begin[k].segments, sizeof c.segments);
        }
        entry->key[0] = key0;
        entry->key[1] = key1;
        entry->epoch = cache.epoch;
        entry->start = cache.used;
        entry->count = n;
        cache.used += n;
    }
    int shift = 8 * s.segment;
    for (PlayLeaf *leaf = begin; leaf < out; leaf++) {
        uint64_t tail = SegmentsWord(leaf->segments) << shift, sum = opening + tail;
        std::memcpy(leaf->segments, &sum, sizeof sum);
    }
    return 1;
}

// The play from s, where the count has just started again, when it is known
// at once: a last card laid alone earns its holder the point for the last
// card, whichever it is; otherwise from the tail cache. Result 1 when done.
inline int PlayFromRestart(PlayedDeal &deal, PlayState &s, PlayLeaf *&out) {
    if (s.cardsPlayed != 7) return PlayTail(deal, s, out);
    const Side &dealer = s.side[0];
    Credit(s, dealer.length == 4 && dealer.waiting == kAllNone ? 1 : 0, 1);
    AddLeaf(deal, s, out);
    return 1;
}

// Plays on from s until the play ends, branching whenever the next card of
// a side's sequence is not yet known and matters (s is used up on the way).
// Collecting, it stops after three cards and keeps the state as a task.
template <int Collect> void Explore(PlayedDeal &deal, PlayState &s, PlayLeaf *&out, int fresh) {
    // Wherever the count starts again, the rest of the play may be known
    // (s itself excepted when fresh).
    if (!Collect && !fresh && s.count == 0 && s.cardsPlayed > 0 && PlayFromRestart(deal, s, out))
        return;
    for (;;) {
        if (Collect && s.cardsPlayed >= 3) {
            deal.tasks[deal.taskCount++] = s;
            return;
        }
        int x = s.mover;
        Side &side = s.side[x];
        int found = FirstFitting(side, s.count);
        if (found < 0) {
            const ChoiceTrie &trie = deal.trie[x];
            if (side.length == 3 && s.cardsPlayed == 7) {
                FinishLastCard(deal, s, x, out);
                return;
            }
            if (side.length < 4 && s.count + trie.minValue[side.node] <= 31) {
                // Some next card would fit: one branch for each rank it can
                // have, the last one carried on here. A card that fits is
                // laid at once; one that does not waits in the sequence.
                int node = side.node, length = side.length, last = trie.childCount[node] - 1;
                for (int k = 0; k < last; k++) {
                    int r = trie.childRanks[node][k];
                    PlayState c = s;
                    Place(c.side[x], r, trie.child[node][r]);
                    if (c.count + kCountValue[r] <= 31) {
                        Lay(c, x, length);
                        if (c.count == 0) {
                            if (c.cardsPlayed == 8) {
                                AddLeaf(deal, c, out);
                                continue;
                            }
                            c.passed = 0;
                        }
                        if (!(c.passed & (1 << (x ^ 1)))) c.mover ^= 1;
                        // A 31: the rest of the play may be known.
                        if (!Collect && c.count == 0 && PlayFromRestart(deal, c, out)) continue;
                    }
                    Explore<Collect>(deal, c, out, 0);
                }
                int r = trie.childRanks[node][last];
                Place(side, r, trie.child[node][r]);
                if (s.count + kCountValue[r] > 31) continue;
                found = length;
            } else {
                // No card of this side fits: a go.
                if (x == s.lastLaid) {
                    Credit(s, x, 1);
                    if (s.cardsPlayed == 8) break;
                    s.count = 0;
                    s.seriesLength = 0;
                    s.passed = 0;
                    s.mover ^= 1;
                    if (!Collect && PlayFromRestart(deal, s, out)) return;
                    continue;
                }
                // The count only grows until it restarts, so this side will
                // not lay a card again in this series. When the other side
                // (the last to lay) cannot lay one either, and no card of
                // its still unknown would fit, it takes the go at once.
                const Side &other = s.side[x ^ 1];
                const ChoiceTrie &otherTrie = deal.trie[x ^ 1];
                if (FirstFitting(other, s.count) < 0 &&
                    (other.length == 4 ||
                     (s.cardsPlayed != 7 && s.count + otherTrie.minValue[other.node] > 31))) {
                    Credit(s, x ^ 1, 1);
                    if (s.cardsPlayed == 8) break;
                    s.count = 0;
                    s.seriesLength = 0;
                    s.passed = 0;
                    // This side leads the next series.
                    if (!Collect && PlayFromRestart(deal, s, out)) return;
                    continue;
                }
                s.passed = (int8_t)(s.passed | (1 << x));
                s.mover ^= 1;
                // A side with no cards left passes at the start of a series.
                if (!Collect && s.count == 0 && PlayFromRestart(deal, s, out)) return;
                continue;
            }
        }
        Lay(s, x, found);
        if (s.count == 0) {
            if (s.cardsPlayed == 8) break;
            s.passed = 0;
            s.mover ^= 1;
            if (!Collect && PlayFromRestart(deal, s, out)) return;
            continue;
        }
        if (!(s.passed & (1 << (x ^ 1)))) s.mover ^= 1;
    }
    AddLeaf(deal, s, out);
}

// Plays task k of a deal into its room among the leaves.
void PlayTask(int task, void *context) {
    PlayedDeal &deal = *(PlayedDeal *)context;
    int slot = ThreadSlot();
    TailCache *cache = slot < kThreadSlots ? &TailCaches[slot] : nullptr;
    if (cache && (cache->deal != deal.stamp || cache->epoch == 0)) {
        // A thread may turn from one deal to another and back: start afresh.
        cache->deal = deal.stamp;
        cache->used = 0;
        if (++cache->epoch == 0) {
            std::memset(cache->entries, 0, sizeof cache->entries);
            cache->epoch = 1;
        }
    }
    ThreadTails = cache;
    PlayState s = deal.tasks[task];
    PlayLeaf *out = deal.leaves + deal.leafStart[task];
    Explore<0>(deal, s, out, 0);
    deal.leafCount[task] = (int)(out - (deal.leaves + deal.leafStart[task]));
}

// Builds the tries of the deal's cards and splits its play into tasks, each
// given room for as many leaves as it has cells.
void PrepareDeal(PlayedDeal &deal) {
    static uint32_t stamps = 0;
    deal.stamp = ++stamps;
    BuildTrie(deal.trie[0], deal.dealer);
    BuildTrie(deal.trie[1], deal.pone);
    PlayState start;
    std::memset(&start, 0, sizeof start);
    start.mover = 1; // the pone leads; the dealer counts as the last to lay and score
    start.side[0].waiting = start.side[1].waiting = kAllNone;
    deal.taskCount = 0;
    PlayLeaf *none = nullptr;
    Explore<1>(deal, start, none, 0);
    // Tasks with the same first dealer card write the same rows: ordered by
    // it, the threads working from both ends keep apart.
    std::stable_sort(deal.tasks, deal.tasks + deal.taskCount,
                     [](const PlayState &a, const PlayState &b) {
                         return a.side[0].ranks[0] < b.side[0].ranks[0];
                     });
    int room = 0;
    for (int k = 0; k < deal.taskCount; k++) {
        const PlayState &s = deal.tasks[k];
        deal.leafStart[k] = room;
        room += deal.trie[0].count[s.side[0].node] * deal.trie[1].count[s.side[1].node];
    }
}

// The points of a play by player: the dealer's (segments 0, 2, 4, 6) and
// the pone's (1, 3, 5). No segment is negative or reaches 128.
inline void PlayTotals(uint64_t word, int *dealer, int *pone) {
#ifdef __SSE2__
    __m128i sides = _mm_set_epi64x((long long)(word & 0x0000FF00FF00FF00ull),
                                   (long long)(word & 0x00FF00FF00FF00FFull));
    __m128i sums = _mm_sad_epu8(sides, _mm_setzero_si128());
    *dealer = _mm_cvtsi128_si32(sums);
    *pone = _mm_extract_epi16(sums, 4);
#else
    // Summed in 16-bit lanes: none of them can carry.
    uint64_t even = word & 0x00FF00FF00FF00FFull, odd = (word >> 8) & 0x000000FF00FF00FFull;
    *dealer = (int)((even * 0x0001000100010001ull) >> 48);
    *pone = (int)((odd * 0x0001000100010001ull) >> 48);
#endif
}

// Values every finished play of task k for every pair of choices that lays
// its ranks. The points are counted in the order of the show: heels, the
// play's segments, the pone's hand, the dealer's hand, the crib.
void WriteTask(int task, void *context) {
    FillJob &job = *(FillJob *)context;
    const PlayedDeal &deal = *job.deal;
    int slot = ThreadSlot();
    BlockCache *cache = slot < kThreadSlots ? &BlockCaches[slot] : nullptr;
    double scratch[15 * 15];
    const int dealerBefore = job.d + job.heels, poneBefore = job.p;
    double *const matrix = job.matrix;
    const int *const dealerRows = deal.trie[0].rowStart, *const poneColumns = deal.trie[1].column;
    const uint8_t *const dealerKeeps = deal.trie[0].keepRow;
    const int8_t *const poneKeeps = deal.trie[1].keeps;
    const PlayLeaf *leaf = deal.leaves + deal.leafStart[task];
    const PlayLeaf *const end = leaf + deal.leafCount[task];
    for (; leaf < end; leaf++) {
        const int dealerFirst = leaf->first[0], poneFirst = leaf->first[1];
        const int dealerEnd = dealerFirst + leaf->count[0], poneEnd = poneFirst + leaf->count[1];
        int dealer, pone;
        PlayTotals(SegmentsWord(leaf->segments), &dealer, &pone);
        dealer += dealerBefore;
        pone += poneBefore;
        if (dealer >= 121 || pone >= 121) {
            // The game ended in the play, whatever the hands hold.
            double ended = EndedInPlay(job, leaf->segments);
            for (int x = dealerFirst; x < dealerEnd; x++) {
                double *row = matrix + dealerRows[x];
                for (int y = poneFirst; y < poneEnd; y++)
                    row[poneColumns[y]] = ended;
            }
            continue;
        }
        const double *block = ValueBlock(job, cache, dealer, pone, scratch);
        for (int x = dealerFirst; x < dealerEnd; x++) {
            double *row = matrix + dealerRows[x];
            const double *values = block + dealerKeeps[x];
            for (int y = poneFirst; y < poneEnd; y++)
                row[poneColumns[y]] = values[poneKeeps[y]];
        }
    }
}

// Two deals' plays: the one being valued and the one drawn ahead.
PlayedDeal Deals[2];
int CurrentDeal = 0;
// The deal drawn ahead: the generator and deck it was drawn from, and where
// drawing it left them. Valid while its play is open or done.
struct DealAhead {
    int valid;
    uint32_t fromState, toState;
    Card fromDeck[52], toDeck[52];
} Ahead;

void TakeCards(PlayedDeal &deal) {
    std::memcpy(deal.dealer, DealerCards, sizeof deal.dealer);
    std::memcpy(deal.pone, PoneCards, sizeof deal.pone);
    deal.starter = StarterCard;
}

void GiveCards(const PlayedDeal &deal) {
    std::memcpy(DealerCards, deal.dealer, sizeof deal.dealer);
    std::memcpy(PoneCards, deal.pone, sizeof deal.pone);
    StarterCard = deal.starter;
}

// Plays the deal on every thread now.
void PlayNow(PlayedDeal &deal) {
    PrepareDeal(deal);
    RunTeam(deal.taskCount, PlayTask, &deal);
}

// Values the played deal at the position into PayoffMatrix.
int WriteDeal(const PlayedDeal &deal, int d, int p, const EstimateRecord *estimates, int t) {
    FillJob &job = Job;
    job.d = d;
    job.p = p;
    job.t = t;
    job.estimates = estimates;
    job.matrix = PayoffMatrix;
    job.deal = &deal;
    job.heels = CardRank(deal.starter) == 10 ? 2 : 0;
    Card kept[4], crib[4];
    for (int i = 0; i < 15; i++) {
        for (int k = 0; k < 4; k++)
            kept[k] = deal.dealer[KeepTable[i][k]];
        job.dealerHand[i] = (int8_t)ScoreHand(kept, deal.starter, 0);
        for (int k = 0; k < 4; k++)
            kept[k] = deal.pone[KeepTable[i][k]];
        job.poneHand[i] = (int8_t)ScoreHand(kept, deal.starter, 0);
    }
    for (int i = 0; i < 15; i++) {
        crib[0] = deal.dealer[KeepTable[i][4]];
        crib[1] = deal.dealer[KeepTable[i][5]];
        for (int j = 0; j < 15; j++) {
            crib[2] = deal.pone[KeepTable[j][4]];
            crib[3] = deal.pone[KeepTable[j][5]];
            job.crib[i][j] = (int8_t)ScoreHand(crib, deal.starter, 1);
        }
    }
    job.dealerShowMost = job.poneShowMost = 0;
    for (int i = 0; i < 15; i++)
        for (int j = 0; j < 15; j++) {
            job.showOffset[i][j] =
                (int16_t)(job.poneHand[j] * kScores + job.dealerHand[i] + job.crib[i][j]);
            job.dealerShowMost = std::max(job.dealerShowMost, job.dealerHand[i] + job.crib[i][j]);
            job.poneShowMost = std::max(job.poneShowMost, (int)job.poneHand[j]);
        }
    for (int score = 0; score < kScores + 40; score++) {
        job.dealerWins[score] = DealerWinValue(t, score);
        job.poneWins[score] = PoneWinValue(t, score);
    }
    for (BlockCache &cache : BlockCaches)
        NewEpoch(cache); // no block may pass for one of this position
    RunTeam(deal.taskCount, WriteTask, &job);
    // The leaves cover every cell, so the matrix is whole here; a matrix
    // that is not uniform nearly always shows it within its first cells.
    const double first = PayoffMatrix[0];
    for (int c = 1; c < kChoices * kChoices; c++)
        if (PayoffMatrix[c] != first) return 0;
    return 1;
}

// The heels end the game before the play when d + 2 >= 121: every cell
// holds the same finished game. Result 1 when that is so.
int FillDecidedByHeels(int d, int p, const EstimateRecord *estimates, int t) {
    int heels = CardRank(StarterCard) == 10 ? 2 : 0;
    if (d + heels < 121) return 0;
    int8_t tally[kHandTally] = {(int8_t)heels};
    double v = ValueOutcome(d, p, estimates, t, tally);
    for (int c = 0; c < kChoices * kChoices; c++)
        PayoffMatrix[c] = v;
    return 1;
}
} // namespace

void DrawDeal() {
    DeckRemaining = 52;
    for (int k = 0; k < 6; k++) {
        PoneCards[k] = DrawCard();
        DealerCards[k] = DrawCard();
    }
    StarterCard = DrawCard();
}

int FillPayoffMatrix(int d, int p, const EstimateRecord *estimates, int t) {
    if (FillDecidedByHeels(d, p, estimates, t)) return 1;
    PlayedDeal &deal = Deals[CurrentDeal]; // never the one drawn ahead
    TakeCards(deal);
    PlayNow(deal);
    return WriteDeal(deal, d, p, estimates, t);
}

int DealAndFill(int d, int p, const EstimateRecord *estimates, int t, int lookAhead) {
    double start = StepClockSeconds();
    FinishBackground();
    double joined = StepClockSeconds();
    // The deal drawn ahead is used only when the generator and the deck are
    // still where it was drawn from: then it is the very deal drawn now.
    int taken = Ahead.valid && Ahead.fromState == RandomState &&
                std::memcmp(Ahead.fromDeck, Deck, sizeof Deck) == 0;
    Ahead.valid = 0;
    if (taken) {
        DealsTakenAhead++;
        CurrentDeal ^= 1;
        GiveCards(Deals[CurrentDeal]);
        RandomState = Ahead.toState;
        std::memcpy(Deck, Ahead.toDeck, sizeof Deck);
        DeckRemaining = 52 - 13;
    } else {
        DrawDeal();
    }
    PlayedDeal &deal = Deals[CurrentDeal];
    if (lookAhead && TeamShares()) {
        // Draw the next deal on copies of the generator and the deck and
        // hand its play to the helpers while this one is valued and solved.
        PlayedDeal &next = Deals[CurrentDeal ^ 1];
        uint32_t saveState = RandomState;
        Card saveDeck[52], cards[13];
        std::memcpy(saveDeck, Deck, sizeof Deck);
        std::memcpy(cards, DealerCards, 6);
        std::memcpy(cards + 6, PoneCards, 6);
        cards[12] = StarterCard;
        Ahead.fromState = saveState;
        std::memcpy(Ahead.fromDeck, Deck, sizeof Deck);
        DrawDeal();
        TakeCards(next);
        Ahead.toState = RandomState;
        std::memcpy(Ahead.toDeck, Deck, sizeof Deck);
        RandomState = saveState;
        std::memcpy(Deck, saveDeck, sizeof Deck);
        DeckRemaining = 52 - 13;
        std::memcpy(DealerCards, cards, 6);
        std::memcpy(PoneCards, cards + 6, 6);
        StarterCard = cards[12];
        PrepareDeal(next);
        Ahead.valid = 1;
        StartBackground(next.taskCount, PlayTask, &next);
    }
    double drawn = StepClockSeconds();
    DealSeconds += drawn - joined;
    if (FillDecidedByHeels(d, p, estimates, t)) {
        PlaySeconds += joined - start;
        return 1;
    }
    if (!taken) {
        TakeCards(deal);
        PlayNow(deal);
    }
    double played = StepClockSeconds();
    PlaySeconds += joined - start + played - drawn;
    int allEqual = WriteDeal(deal, d, p, estimates, t);
    FillSeconds += StepClockSeconds() - played;
    return allEqual;
}
