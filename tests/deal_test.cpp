// Deal evaluation and the matrix game: the solver's worked examples, the
// deal order, games decided before the play, and the fast matrix fill and
// solver against a plain cell-by-cell version, bit for bit.
#include "engine/deal.h"
#include "engine/memblocks.h"
#include "engine/pegging.h"
#include "engine/random.h"
#include "engine/scoring.h"
#include "engine/team.h"
#include <atomic>
#include "engine/valuation.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
double Solve(std::vector<double> m, int rows, int cols) {
    return SolveMatrixGame({cols, rows, m.data()}, &Workspace);
}

// The plain fill: every cell on its own, by the rules of the play and the
// show. Result 1 when every cell equals the first.
int PlainFill(int d, int p, const EstimateRecord *est, int t, double *m) {
    int8_t tally[kHandTally] = {};
    tally[0] = CardRank(StarterCard) == 10 ? 2 : 0;
    int allEqual = 1;
    for (int i = 0; i < 15; i++) {
        Card dk[4], crib[4];
        for (int k = 0; k < 4; k++)
            dk[k] = DealerCards[KeepTable[i][k]];
        crib[0] = DealerCards[KeepTable[i][4]];
        crib[1] = DealerCards[KeepTable[i][5]];
        tally[9] = (int8_t)ScoreHand(dk, StarterCard, 0);
        for (int j = 0; j < 15; j++) {
            Card pk[4];
            for (int k = 0; k < 4; k++)
                pk[k] = PoneCards[KeepTable[j][k]];
            crib[2] = PoneCards[KeepTable[j][4]];
            crib[3] = PoneCards[KeepTable[j][5]];
            tally[8] = (int8_t)ScoreHand(pk, StarterCard, 0);
            tally[10] = (int8_t)ScoreHand(crib, StarterCard, 1);
            for (int a = 0; a < 24; a++)
                for (int b = 0; b < 24; b++) {
                    int8_t ranks[8];
                    for (int k = 0; k < 4; k++) {
                        ranks[k] = (int8_t)CardRank(dk[PlayOrderTable[a][k]]);
                        ranks[4 + k] = (int8_t)CardRank(pk[PlayOrderTable[b][k]]);
                    }
                    if (d + tally[0] < 121) PegPlay(ranks, tally + 1);
                    double v = ValueOutcome(d, p, est, t, tally);
                    m[(i * 24 + a) * kChoices + j * 24 + b] = v;
                    if (v != m[0]) allEqual = 0;
                }
        }
    }
    return allEqual;
}

// The plain solver: dominance passes with physical compaction, then the
// sweeps, every loop written out.
double PlainSolve(std::vector<double> M, int nr, int nc) {
    auto at = [&](int r, int c) -> double & { return M[(size_t)r * nc + c]; };
    for (;;) {
        int r0 = nr, c0 = nc;
        for (int i = nr - 1; i >= 0; i--)
            for (int k = 0; k < nr; k++) {
                if (k == i) continue;
                int c = 0;
                while (c < nc && at(i, c) <= at(k, c))
                    c++;
                if (c < nc) continue;
                M.erase(M.begin() + (size_t)i * nc, M.begin() + (size_t)(i + 1) * nc);
                nr--;
                break;
            }
        for (int i = nc - 1; i >= 0; i--)
            for (int k = 0; k < nc; k++) {
                if (k == i) continue;
                int r = 0;
                while (r < nr && at(r, k) <= at(r, i))
                    r++;
                if (r < nr) continue;
                std::vector<double> n;
                for (int rr = 0; rr < nr; rr++)
                    for (int x = 0; x < nc; x++)
                        if (x != i) n.push_back(at(rr, x));
                M = n;
                nc--;
                break;
            }
        if (nr == 1 && nc == 1) return M[0];
        if (nr == r0 || nc == c0) break;
    }
    std::vector<double> X(nc, 1.0 / nc), Y(nr, 1.0 / nr), A(nc), B(nr);
    std::vector<double> cmin(nc, 1e30), cn(nc), rmax(nr, -1e30), rn(nr);
    for (int c = 0; c < nc; c++) {
        for (int r = 0; r < nr; r++)
            cmin[c] = std::min(cmin[c], at(r, c));
        for (int r = 0; r < nr; r++)
            cn[c] += at(r, c) == cmin[c];
    }
    for (int r = 0; r < nr; r++) {
        for (int c = 0; c < nc; c++)
            rmax[r] = std::max(rmax[r], at(r, c));
        for (int c = 0; c < nc; c++)
            rn[r] += at(r, c) == rmax[r];
    }
    double prev = 1e30, value = 0;
    for (int sweep = 0; sweep < 10; sweep++) {
        std::fill(A.begin(), A.end(), 0);
        std::fill(B.begin(), B.end(), 0);
        for (int c = 0; c < nc; c++)
            for (int r = 0; r < nr; r++)
                if (X[c] != 0 && at(r, c) == cmin[c]) B[r] += X[c] / cn[c];
        for (int r = 0; r < nr; r++)
            for (int c = 0; c < nc; c++)
                if (Y[r] != 0 && at(r, c) == rmax[r]) A[c] += Y[r] / rn[r];
        value = 0;
        for (int r = 0; r < nr; r++)
            for (int c = 0; c < nc; c++)
                if (B[r] != 0 && A[c] != 0) value += B[r] * A[c] * at(r, c);
        if (std::fabs(prev - value) < 1e-10) return value;
        prev = value;
        X = A;
        Y = B;
    }
    return value;
}

struct DealTest : ::testing::Test {
    std::vector<double> matrix = std::vector<double>(kChoices * kChoices + 1024);
    double *saved = nullptr;
    static void SetUpTestSuite() {
        if (ScoreTable) return;
        ScoreTable = (int8_t *)AllocBlock(kScoreTableBytes);
        BuildScoreTable();
    }
    void SetUp() override {
        saved = PayoffMatrix;
        PayoffMatrix = matrix.data();
        FillDeck();
    }
    void TearDown() override { PayoffMatrix = saved; }
    void Deal() {
        DeckRemaining = 52;
        for (int k = 0; k < 6; k++) {
            PoneCards[k] = DrawCard();
            DealerCards[k] = DrawCard();
        }
        StarterCard = DrawCard();
    }
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
} // namespace

TEST_F(DealTest, SolverWorkedExamples) {
    // No dominance: the sweeps settle at once on one half.
    EXPECT_EQ(Solve({1, 0, 0, 1}, 2, 2), 0.5);
    // The second row goes, then the first column: one cell is left.
    EXPECT_EQ(Solve({3, 1, 2, 0}, 2, 2), 1);
    // Only the first column goes; the rows are not looked at again, so the
    // row (1, 0) survives; three sweeps give 5/6, 7/6, 7/6.
    EXPECT_DOUBLE_EQ(Solve({3, 0, 3, 3, 1, 0, 2, 4, 2}, 3, 3), 7.0 / 6);
    // Identical rows and columns: the later copies go.
    EXPECT_EQ(Solve({2, 2, 5, 2, 2, 5}, 2, 3), 2);
}

TEST_F(DealTest, SolverMatchesPlainSolver) {
    SeedRandom(77);
    for (int trial = 0; trial < 300; trial++) {
        int nr = 1 + NextRandom() % 40, nc = 1 + NextRandom() % 40;
        int spread = 2 + NextRandom() % 6; // few distinct values: many ties
        std::vector<double> m((size_t)nr * nc);
        for (double &v : m)
            v = (NextRandom() % spread) * 0.25 - (trial % 3 == 0 ? 0.5 : 0);
        // Now and then a value too large to sum safely, or not a number.
        if (trial % 25 == 7) m[NextRandom() % m.size()] = 1e305;
        if (trial % 25 == 13) m[NextRandom() % m.size()] = std::nan("");
        double want = PlainSolve(m, nr, nc), got = Solve(m, nr, nc);
        ASSERT_TRUE(SameBits(want, got)) << trial << ": " << want << " vs " << got;
    }
}

TEST_F(DealTest, LargeSolvesMatchPlainSolver) {
    // Full-size matrices with few distinct values: many rows and columns
    // repeat, so many lie below several others.
    SeedRandom(91);
    for (int trial = 0; trial < 6; trial++) {
        int nr = trial < 3 ? kChoices : 200, nc = trial < 3 ? kChoices : 300;
        std::vector<double> m((size_t)nr * nc);
        int blocks = 2 + trial; // rows come in groups that share a pattern
        std::vector<double> pattern((size_t)blocks * nc);
        for (double &v : pattern)
            v = NextRandom() % 3;
        for (int r = 0; r < nr; r++)
            for (int c = 0; c < nc; c++)
                m[(size_t)r * nc + c] =
                    pattern[(size_t)(r % blocks) * nc + c] + (NextRandom() % 50 == 0 ? 1 : 0);
        double want = PlainSolve(m, nr, nc), got = Solve(m, nr, nc);
        ASSERT_TRUE(SameBits(want, got)) << trial << ": " << want << " vs " << got;
    }
}

TEST_F(DealTest, NearTiesMatchPlainSolver) {
    // Rows copied from a few patterns, some cells then moved by one step to
    // the next double either way or replaced: equal rows, rows that miss
    // lying below by one cell, and values whose sums round away small
    // parts (equal totals of different rows) or overflow a float block sum.
    // Alone and with a helper thread, which share the search differently.
    const double values[] = {0,   1,   2,   16777216,  16777217, 1e16,   1e16 + 2, -1e16,
                             0.1, 0.2, 0.3, 0.1 + 0.2, -0.0,     1e-300, 5e299,    -5e299};
    const int kValues = sizeof values / sizeof values[0];
    struct Threads {
        ~Threads() { FillThreads = 0; }
    } restore;
    for (int trial = 0; trial < 120; trial++) {
        FillThreads = 1 + trial / 60;
        if (trial % 60 == 0) SeedRandom(53);
        int nr = 2 + NextRandom() % (trial % 60 < 50 ? 40 : 150),
            nc = 2 + NextRandom() % (trial % 60 < 50 ? 40 : 150);
        int patterns = 1 + NextRandom() % 4;
        std::vector<double> pattern((size_t)patterns * nc), m((size_t)nr * nc);
        for (double &v : pattern)
            v = values[NextRandom() % (trial % 2 ? kValues : 5 + trial % 4)];
        for (int r = 0; r < nr; r++) {
            const double *from = &pattern[(size_t)(NextRandom() % patterns) * nc];
            for (int c = 0; c < nc; c++) {
                double v = from[c];
                switch (NextRandom() % 16) {
                case 0:
                    v = std::nextafter(v, 1e308);
                    break;
                case 1:
                    v = std::nextafter(v, -1e308);
                    break;
                case 2:
                    v = values[NextRandom() % kValues];
                    break;
                }
                m[(size_t)r * nc + c] = v;
            }
        }
        double want = PlainSolve(m, nr, nc), got = Solve(m, nr, nc);
        ASSERT_TRUE(SameBits(want, got))
            << trial << " (threads " << FillThreads << "): " << want << " vs " << got;
    }
}

TEST_F(DealTest, DealsPoneFirstThenStarter) {
    SeedRandom(4242);
    DeckRemaining = 52; // whatever the tests before this one drew
    Card expect[13];
    for (int k = 0; k < 13; k++)
        expect[k] = DrawCard();
    FillDeck();
    SeedRandom(4242);
    std::vector<EstimateRecord> est(kPositions, EstimateRecord{0, 1e30});
    EvaluateDeal(0, 0, est.data(), 1);
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(PoneCards[k], expect[2 * k]);
        EXPECT_EQ(DealerCards[k], expect[2 * k + 1]);
    }
    EXPECT_EQ(StarterCard, expect[12]);
}

TEST_F(DealTest, GamesDecidedForEveryChoice) {
    std::vector<EstimateRecord> est(kPositions, EstimateRecord{0, 1e30});
    // The dealer at 119 and a jack turned: the heels win before the play,
    // every cell holds the win and the matrix is returned unsolved.
    uint32_t seed = 1;
    for (;; seed++) {
        Card keep[52];
        std::memcpy(keep, Deck, sizeof keep);
        SeedRandom(seed);
        Deal();
        std::memcpy(Deck, keep, sizeof keep);
        if (CardRank(StarterCard) == 10) break;
    }
    for (int t = 0; t < 4; t++) {
        Card keep[52];
        std::memcpy(keep, Deck, sizeof keep);
        SeedRandom(seed);
        EXPECT_EQ(EvaluateDeal(119, 80, est.data(), t), DealerWinValue(t, 80)) << t;
        EXPECT_EQ(CardRank(StarterCard), 10);
        for (int c = 0; c < kChoices * kChoices; c++)
            ASSERT_EQ(matrix[c], DealerWinValue(t, 80)) << c;
        std::memcpy(Deck, keep, sizeof keep);
    }
    // A fresh table, type 0, the pone far from home: a win or an unexplored
    // successor (1 - 0) in every cell.
    SeedRandom(99);
    EXPECT_EQ(EvaluateDeal(100, 0, est.data(), 0), 1);
    for (int c = 0; c < kChoices * kChoices; c += 97)
        ASSERT_EQ(matrix[c], 1);
}

TEST_F(DealTest, FillAndSolveMatchPlainVersion) {
    // Estimates with varied means, some positions near the end of the game so
    // that hands finish in the play or the show.
    std::vector<EstimateRecord> est(kPositions);
    SeedRandom(2024);
    for (EstimateRecord &e : est)
        e = {(NextRandom() % 2001 - 1000) / 997.0, 1};
    const int positions[][2] = {{0, 0},     {37, 88},   {95, 96},   {110, 118},
                                {119, 119}, {120, 100}, {104, 120}, {60, 115}};
    std::vector<double> plain(kChoices * kChoices);
    int trial = 0;
    for (auto [d, p] : positions)
        for (int t = 0; t < 4; t++, trial++) {
            SeedRandom(1000 + trial);
            Deal();
            int plainEqual = PlainFill(d, p, est.data(), t, plain.data());
            int equal = FillPayoffMatrix(d, p, est.data(), t);
            EXPECT_EQ(equal, plainEqual);
            ASSERT_EQ(std::memcmp(plain.data(), matrix.data(), plain.size() * sizeof(double)), 0)
                << "position " << d << "," << p << " type " << t;
            if (equal) continue;
            double want = PlainSolve(plain, kChoices, kChoices);
            double got = SolveMatrixGame({kChoices, kChoices, matrix.data()}, &Workspace);
            ASSERT_TRUE(SameBits(want, got)) << d << "," << p << " type " << t;
        }
}

TEST_F(DealTest, FillOfChosenHandsMatchesPlainVersion) {
    // Hands that stress the shared play: many equal ranks (choices that lay
    // the same ranks), low cards (long series, 31s, last cards), ten-cards
    // (goes and cards left waiting) and runs. Valued where every point of
    // the play moves the value (means vary by position) and where its order
    // decides who reaches 121 first.
    struct Hands {
        const char *dealer, *pone, starter;
    } hands[] = {
        {"555JTK", "5JQKA2", 'J'}, {"AA2233", "A23444", '6'}, {"TJQKKQ", "TTJJ98", '7'},
        {"345678", "456789", 'J'}, {"A279KK", "3366QQ", '4'},
    };
    const int positions[][3] = {{0, 0, 1}, {113, 117, 3}};
    std::vector<EstimateRecord> est(kPositions);
    SeedRandom(77);
    for (EstimateRecord &e : est)
        e = {(NextRandom() % 2001 - 1000) / 991.0, 1};
    std::vector<double> plain(kChoices * kChoices);
    for (const Hands &h : hands) {
        // Each rank's cards get suits 0, 1, 2, ... as they come.
        const std::string names = "A23456789TJQK";
        int used[13] = {};
        auto card = [&](char c) {
            int rank = (int)names.find(c);
            return (Card)(rank * 4 + used[rank]++);
        };
        for (int k = 0; k < 6; k++) {
            DealerCards[k] = card(h.dealer[k]);
            PoneCards[k] = card(h.pone[k]);
        }
        StarterCard = card(h.starter);
        for (int rank = 0; rank < 13; rank++)
            ASSERT_LE(used[rank], 4) << h.dealer << " " << h.pone; // no card twice
        for (auto [d, p, t] : positions) {
            int plainEqual = PlainFill(d, p, est.data(), t, plain.data());
            EXPECT_EQ(FillPayoffMatrix(d, p, est.data(), t), plainEqual);
            ASSERT_EQ(std::memcmp(plain.data(), matrix.data(), plain.size() * sizeof(double)), 0)
                << h.dealer << " " << h.pone << " at " << d << "," << p << " type " << t;
        }
    }
}

namespace {
struct TeamCount {
    std::vector<int> runs;
    std::atomic<int> total{0};
};
void CountTask(int task, void *context) {
    TeamCount &count = *(TeamCount *)context;
    count.runs[task]++;
    count.total.fetch_add(1);
}
} // namespace

TEST(TeamTest, EveryTaskRunsOnceInEveryCall) {
    // Many calls in a row, of many sizes: a helper late from one call must
    // never take a task of the next.
    for (int call = 0; call < 3000; call++) {
        int tasks = call % 7 == 0 ? 0 : call % 200;
        TeamCount count;
        count.runs.assign(tasks, 0);
        RunTeam(tasks, CountTask, &count);
        ASSERT_EQ(count.total.load(), tasks) << call;
        for (int t = 0; t < tasks; t++)
            ASSERT_EQ(count.runs[t], 1) << call << " task " << t;
    }
}

TEST(TeamTest, BackgroundCallsRunBesideWaitedCalls) {
    // A background call stays open while waited calls come and go; joining
    // it finds every one of its tasks run once, as are the waited calls'.
    // Without helpers the background tasks run at once.
    const int backgroundSizes[] = {0, 1, 2, 37, 180};
    for (int threads : {1, 2}) {
        FillThreads = threads;
        for (int call = 0; call < 200; call++) {
            int size = backgroundSizes[call % 5];
            TeamCount background;
            background.runs.assign(size, 0);
            StartBackground(size, CountTask, &background);
            for (int waited = 0; waited < call % 4; waited++) {
                TeamCount count;
                count.runs.assign(16 + call % 50, 0);
                RunTeam((int)count.runs.size(), CountTask, &count);
                for (int t = 0; t < (int)count.runs.size(); t++)
                    ASSERT_EQ(count.runs[t], 1) << call << " waited task " << t;
            }
            FinishBackground();
            FinishBackground(); // nothing open: no effect
            ASSERT_EQ(background.total.load(), size) << call;
            for (int t = 0; t < size; t++)
                ASSERT_EQ(background.runs[t], 1) << call << " background task " << t;
        }
    }
    FillThreads = 0;
}
