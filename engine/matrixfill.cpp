// Filling the payoff matrix. Each player's 360 choices are the ordered
// four-card sequences of his six cards; the play is explored once for every
// pair of rank sequences, sharing the cards laid so far, and each finished
// play is valued for all the choice pairs that lay those ranks. The work is
// shared out to helper threads and joined before the step goes on.
#include "engine/deal.h"
#include "engine/pegging.h"
#include "engine/scoring.h"
#include "engine/valuation.h"
#include <atomic>
#include <cstring>
#include <thread>

int FillThreads = 0;

namespace {
constexpr int kMaxNodes = 1 + 6 + 30 + 120 + 360;

// One player's choices arranged by the ranks they lay: node 0 is the empty
// sequence, a node at depth 4 holds the choices (keep row x 24 + play-order
// row) that lay exactly its ranks.
struct ChoiceTrie {
    int16_t child[kMaxNodes][13];
    int8_t childRanks[kMaxNodes][6];
    int8_t childCount[kMaxNodes];
    int8_t minValue[kMaxNodes]; // least count value among the children
    int16_t first[kMaxNodes];   // depth-4 nodes: their choices in choices[]
    int16_t count[kMaxNodes];
    int16_t choices[kChoices];
    int nodes;
};

void BuildTrie(ChoiceTrie &trie, const Card *hand) {
    int16_t leafOf[kChoices];
    std::memset(trie.child, -1, sizeof trie.child);
    std::memset(trie.childCount, 0, sizeof trie.childCount);
    trie.nodes = 1;
    for (int c = 0; c < kChoices; c++) {
        int node = 0;
        for (int k = 0; k < 4; k++) {
            int r = CardRank(hand[KeepTable[c / 24][PlayOrderTable[c % 24][k]]]);
            if (trie.child[node][r] < 0) {
                int fresh = trie.nodes++;
                trie.child[node][r] = (int16_t)fresh;
                trie.count[fresh] = 0;
            }
            node = trie.child[node][r];
        }
        leafOf[c] = (int16_t)node;
        trie.count[node]++;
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
    int next = 0;
    for (int c = 0; c < kChoices; c++) {
        int node = leafOf[c];
        if (trie.count[node] > 0) { // first choice of this leaf: reserve its range
            trie.first[node] = (int16_t)next;
            next += trie.count[node];
            trie.count[node] = (int16_t)-trie.count[node];
        }
    }
    for (int c = 0; c < kChoices; c++) {
        int node = leafOf[c];
        int placed = trie.count[node] < 0 ? 0 : trie.count[node];
        trie.choices[trie.first[node] + placed] = (int16_t)c;
        trie.count[node] = (int16_t)(placed + 1);
    }
}

// What is known of one side's sequence: its node, the ranks placed so far
// and which of them are down.
struct Side {
    int16_t node;
    int8_t length;
    uint8_t down;
    int8_t ranks[4];
};

struct PlayState {
    int8_t series[8];
    int8_t seriesLength, count, mover, lastLaid, lastScorer, segment, cardsPlayed;
    int8_t passed; // bit x: side x could not lay a card in this series
    int8_t unused2;
    int8_t segments[8];
    Side side[2];
};

constexpr int kMaxTasks = 6 * 6 * 5;

struct FillJob {
    int d, p, t, heels;
    const EstimateRecord *estimates;
    double *matrix;
    int8_t dealerHand[15], poneHand[15], crib[15][15];
    double dealerWins[kScores + 40]; // value of a dealer win, by the pone's score
    double poneWins[kScores + 40];   // value of a pone win, by the dealer's score
    ChoiceTrie trie[2];
    PlayState tasks[kMaxTasks];
    int taskCount;
    int8_t taskEqual[kMaxTasks]; // every cell the task wrote held taskFirst
    double taskFirst[kMaxTasks];
};
FillJob Job;

// Per task: whether a value has been seen, the first one, and equality.
struct TaskResult {
    int seen, equal;
    double first;
};

void Credit(PlayState &s, int player, int points) {
    if (player != s.lastScorer) {
        s.segment++;
        s.lastScorer = player;
    }
    s.segments[s.segment] = (int8_t)(s.segments[s.segment] + points);
}

inline void Track(TaskResult &result, double v) {
    if (!result.seen) {
        result.seen = 1;
        result.first = v;
    } else if (v != result.first) {
        result.equal = 0;
    }
}

// Values one finished play for every pair of choices that lays its ranks.
// The points are counted in the order of the show: heels, the play's
// segments, the pone's hand, the dealer's hand, the crib.
void WriteCells(const FillJob &job, const PlayState &s, TaskResult &result) {
    const ChoiceTrie &dt = job.trie[0], &pt = job.trie[1];
    int dn = s.side[0].node, pn = s.side[1].node;
    const int16_t *dealerChoices = dt.choices + dt.first[dn];
    const int16_t *poneChoices = pt.choices + pt.first[pn];
    int dealerCount = dt.count[dn], poneCount = pt.count[pn];
    int dealer = job.d + job.heels, pone = job.p;
    double ended = 0;
    int over = 0;
    for (int k = 0; k < kPegSegments && !over; k++) {
        if (k & 1) {
            pone += s.segments[k];
            if (pone >= 121) {
                ended = job.poneWins[dealer];
                over = 1;
            }
        } else {
            dealer += s.segments[k];
            if (dealer >= 121) {
                ended = job.dealerWins[pone];
                over = 1;
            }
        }
    }
    if (over) {
        // The game ended in the play, whatever the hands hold.
        for (int x = 0; x < dealerCount; x++) {
            double *row = job.matrix + (size_t)dealerChoices[x] * kChoices;
            for (int y = 0; y < poneCount; y++)
                row[poneChoices[y]] = ended;
        }
        Track(result, ended);
        return;
    }
    const EstimateRecord *est = job.estimates;
    int type0 = job.t == 0;
    for (int x = 0; x < dealerCount; x++) {
        int cd = dealerChoices[x], i = cd / 24;
        double *row = job.matrix + (size_t)cd * kChoices;
        int withHand = dealer + job.dealerHand[i];
        const int8_t *crib = job.crib[i];
        for (int y = 0; y < poneCount; y++) {
            int cp = poneChoices[y], j = cp / 24;
            int poneScore = pone + job.poneHand[j];
            double v;
            if (poneScore >= 121) {
                v = job.poneWins[dealer];
            } else if (withHand >= 121) {
                v = job.dealerWins[poneScore];
            } else {
                int dealerScore = withHand + crib[j];
                if (dealerScore >= 121) {
                    v = job.dealerWins[poneScore];
                } else {
                    // Nobody has reached 121: the next position, deal passed on.
                    double mean = est[poneScore * kScores + dealerScore].mean;
                    v = type0 ? 1 - mean : -mean;
                }
            }
            row[cp] = v;
            Track(result, v);
        }
    }
}

// Lays card k of side x's sequence.
inline void Lay(PlayState &s, int x, int k) {
    Side &side = s.side[x];
    s.lastLaid = (int8_t)x;
    side.down |= (uint8_t)(1 << k);
    s.cardsPlayed++;
    int points = ScoreCardOnSeries(s.series, &s.seriesLength, &s.count, side.ranks[k]);
    if (points) Credit(s, x, points);
}

// Plays on from s until the play ends, branching whenever the next card of
// a side's sequence is not yet known and matters. Collecting, it stops after
// three cards and keeps the state as a task instead.
}
long StatPre, StatPost, StatResets;
namespace {
template <int Collect> void Explore(FillJob &job, PlayState s, TaskResult *result) {
    for (;;) {
        if (s.unused2) StatPost++; else StatPre++;
        if (Collect && s.cardsPlayed >= 3) {
            job.tasks[job.taskCount++] = s;
            return;
        }
        int x = s.mover, found = -1;
        Side &side = s.side[x];
        for (int k = 0; k < side.length; k++)
            if (!(side.down & (1 << k)) && s.count + kCountValue[side.ranks[k]] <= 31) {
                found = k;
                break;
            }
        if (found < 0) {
            const ChoiceTrie &trie = job.trie[x];
            if (side.length < 4 && s.count + trie.minValue[side.node] <= 31) {
                // Some next card would fit: one branch for each rank it can
                // have, the last one carried on here. A card that fits is
                // laid at once; one that does not waits in the sequence.
                int node = side.node, length = side.length, last = trie.childCount[node] - 1;
                for (int k = 0; k < last; k++) {
                    int r = trie.childRanks[node][k];
                    PlayState c = s;
                    Side &cs = c.side[x];
                    cs.node = trie.child[node][r];
                    cs.ranks[length] = (int8_t)r;
                    cs.length = (int8_t)(length + 1);
                    if (c.count + kCountValue[r] <= 31) {
                        Lay(c, x, length);
                        if (c.count == 0) {
                            if (c.cardsPlayed == 8) {
                                WriteCells(job, c, *result);
                                continue;
                            }
                            c.passed = 0;
                        }
                        if (!(c.passed & (1 << (x ^ 1)))) c.mover ^= 1;
                    }
                    Explore<Collect>(job, c, result);
                }
                int r = trie.childRanks[node][last];
                side.node = trie.child[node][r];
                side.ranks[length] = (int8_t)r;
                side.length = (int8_t)(length + 1);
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
                    if (!s.unused2) StatResets++;
                    s.unused2 = 1;
                } else {
                    // The count only grows until it restarts, so this side
                    // will not lay a card again in this series.
                    s.passed = (int8_t)(s.passed | (1 << x));
                }
                s.mover ^= 1;
                continue;
            }
        }
        Lay(s, x, found);
        if (s.count == 0) {
            if (s.cardsPlayed == 8) break;
            s.passed = 0;
        }
        if (!(s.passed & (1 << (x ^ 1)))) s.mover ^= 1;
    }
    WriteCells(job, s, *result);
}

std::atomic<int> NextTask;
std::atomic<int> TasksDone;
std::atomic<uint32_t> FillGeneration;
int HelperCount = -1;

void RunTasks(FillJob &job) {
    int done = 0;
    for (int task; (task = NextTask.fetch_add(1, std::memory_order_relaxed)) < job.taskCount;
         done++) {
        TaskResult result = {0, 1, 0};
        Explore<0>(job, job.tasks[task], &result);
        job.taskFirst[task] = result.first;
        job.taskEqual[task] = (int8_t)result.equal;
    }
    if (done) {
        TasksDone.fetch_add(done, std::memory_order_acq_rel);
        TasksDone.notify_all();
    }
}

void HelperLoop() {
    uint32_t seen = 0;
    for (;;) {
        FillGeneration.wait(seen, std::memory_order_acquire);
        seen = FillGeneration.load(std::memory_order_acquire);
        RunTasks(Job);
    }
}

void StartHelpers() {
    int want = FillThreads > 0 ? FillThreads : (int)std::thread::hardware_concurrency();
    if (want < 1) want = 1;
    if (want > 8) want = 8;
    HelperCount = want - 1;
    for (int k = 0; k < HelperCount; k++)
        std::thread(HelperLoop).detach();
}
} // namespace

int FillPayoffMatrix(int d, int p, const EstimateRecord *estimates, int t) {
    FillJob &job = Job;
    job.d = d;
    job.p = p;
    job.t = t;
    job.estimates = estimates;
    job.matrix = PayoffMatrix;
    job.heels = CardRank(StarterCard) == 10 ? 2 : 0;
    if (d + job.heels >= 121) {
        // The heels end the game before the play, whatever is chosen.
        int8_t tally[kHandTally] = {(int8_t)job.heels};
        double v = ValueOutcome(d, p, estimates, t, tally);
        for (int c = 0; c < kChoices * kChoices; c++)
            PayoffMatrix[c] = v;
        return 1;
    }
    Card kept[4], crib[4];
    for (int i = 0; i < 15; i++) {
        for (int k = 0; k < 4; k++)
            kept[k] = DealerCards[KeepTable[i][k]];
        job.dealerHand[i] = (int8_t)ScoreHand(kept, StarterCard, 0);
        for (int k = 0; k < 4; k++)
            kept[k] = PoneCards[KeepTable[i][k]];
        job.poneHand[i] = (int8_t)ScoreHand(kept, StarterCard, 0);
    }
    for (int i = 0; i < 15; i++) {
        crib[0] = DealerCards[KeepTable[i][4]];
        crib[1] = DealerCards[KeepTable[i][5]];
        for (int j = 0; j < 15; j++) {
            crib[2] = PoneCards[KeepTable[j][4]];
            crib[3] = PoneCards[KeepTable[j][5]];
            job.crib[i][j] = (int8_t)ScoreHand(crib, StarterCard, 1);
        }
    }
    for (int score = 0; score < kScores + 40; score++) {
        job.dealerWins[score] = DealerWinValue(t, score);
        job.poneWins[score] = PoneWinValue(t, score);
    }
    BuildTrie(job.trie[0], DealerCards);
    BuildTrie(job.trie[1], PoneCards);

    PlayState start;
    std::memset(&start, 0, sizeof start);
    start.mover = 1; // the pone leads; the dealer counts as the last to lay and score
    job.taskCount = 0;
    Explore<1>(job, start, nullptr);

    if (HelperCount < 0) StartHelpers();
    NextTask.store(0, std::memory_order_relaxed);
    TasksDone.store(0, std::memory_order_relaxed);
    if (HelperCount > 0 && FillThreads != 1) {
        FillGeneration.fetch_add(1, std::memory_order_release);
        FillGeneration.notify_all();
    }
    RunTasks(job);
    for (int done; (done = TasksDone.load(std::memory_order_acquire)) < job.taskCount;)
        TasksDone.wait(done, std::memory_order_acquire);

    for (int k = 0; k < job.taskCount; k++)
        if (!job.taskEqual[k] || job.taskFirst[k] != job.taskFirst[0]) return 0;
    return 1;
}
