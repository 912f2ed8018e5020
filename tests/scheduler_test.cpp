// The work scheduler: the order of positions, the step and its status line,
// the periodic save with its time floor, and the monotonicity check.
#include "engine/cards.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "engine/stepstate.h"
#include "engine/team.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "tests/test_support.h"
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
struct SchedulerTest : ::testing::Test {
    TableSandbox box;
    void SetUp() override {
        LoadProbTable();
        ResetScheduler();
        SortPriorityIndex();
    }
    std::string savedFile() { return box.data + "/PROBTBL.DAT"; }
    std::pair<int, int> Head(int k) {
        return {PositionDealer(PriorityIndex[k]), PositionPone(PriorityIndex[k])};
    }
};

std::string Status(double seconds, int d, int p, int t, double v, double mean, double err,
                   int count) {
    char line[256];
    FormatStatusLine(line, sizeof line, seconds, d, p, t, v, mean, err, count);
    return line;
}
} // namespace

TEST_F(SchedulerTest, FreshTableWorksDownFromTheEnd) {
    std::vector<std::pair<int, int>> want = {{120, 120}, {120, 119}, {119, 120},
                                             {120, 118}, {119, 119}, {118, 120}};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(Head(k), want[k]) << k;
    EXPECT_EQ(Head(kPositions - 1), std::make_pair(0, 0));
}

TEST_F(SchedulerTest, ErrorsOrderTheWork) {
    EstimateRecord *est = EstimateRecords + kPositions; // type 1
    DariType = 1;
    for (int i = 0; i < kPositions; i++)
        est[i].err = 1;
    est[PositionIndex(3, 4)].err = 0; // zero error sorts first of all
    est[PositionIndex(5, 6)].err = 7; // then the largest error
    est[PositionIndex(9, 2)].err = 2;
    SortPriorityIndex();
    EXPECT_EQ(Head(0), std::make_pair(3, 4));
    EXPECT_EQ(Head(1), std::make_pair(5, 6));
    EXPECT_EQ(Head(2), std::make_pair(9, 2));
    EXPECT_EQ(Head(3), std::make_pair(120, 120));
    int a = PositionIndex(5, 6), b = PositionIndex(9, 2);
    EXPECT_EQ(ComparePriority(&a, &b), -1);
    EXPECT_EQ(ComparePriority(&b, &a), 1);
    EXPECT_EQ(ComparePriority(&a, &a), 0);
}

TEST(StatusLineTest, Format) {
    EXPECT_EQ(Status(0.8124, 120, 119, 1, 1, 0.875, 0.98, 12),
              "0.812  D:120 P:119  1.00000 = 0.87500 +/- 0.98000  12");
    // Type 0 shows percentages; an error of 1e30 is "lots   ".
    EXPECT_EQ(Status(0.0015, 5, 17, 0, 1, 0.61546, 1e30, 1),
              "0.002  D:  5 P: 17  100.000 = 61.5460 +/- lots     1");
    EXPECT_EQ(Status(12.5, 0, 0, 3, -0.5, -12.34567, 1234567.0, 3),
              "12.500  D:  0 P:  0  -0.5000 = -12.345 +/- 1234567  3");
    // Eight characters before the point are too many.
    EXPECT_EQ(Status(0, 1, 2, 3, 12345678, -1234567, 0, 0),
              "0.000  D:  1 P:  2  lots    = lots    +/- 0.00000  0");
}

TEST_F(SchedulerTest, StepsSampleTheHeadAndCount) {
    DariType = 2;
    SortPriorityIndex();
    DariStep();
    EXPECT_EQ(CurrentDealer, 120);
    EXPECT_EQ(CurrentPone, 120);
    EXPECT_EQ(std::string(StatusLine).substr(5, 15), "  D:120 P:120  ");
    const AccumRecord &a = CurrentAccums[RecordIndex(2, 120, 120)];
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ((double)a.sum, LastSample);
    EXPECT_EQ((double)a.sumSq, LastSample * LastSample);
    EXPECT_EQ(EstimateRecords[RecordIndex(2, 120, 120)].err, 1.96 * 4);
    EXPECT_EQ(StepCount, 1);
    EXPECT_EQ(Header.StepsSinceDelta, 1);
    EXPECT_EQ(Header.StepsSinceEpoch, 1);
    EXPECT_EQ(SaveCounter, 1);
    DariStep();
    EXPECT_EQ(CurrentDealer, 120);
    EXPECT_EQ(CurrentPone, 119);
    // The order kept from step to step is the full sort's (a preview step
    // only sorts).
    for (int k = 0; k < 3; k++)
        DariStep();
    RunMode = 1;
    DariStep();
    RunMode = 0;
    std::vector<int32_t> kept(PriorityIndex, PriorityIndex + kPositions);
    SortPriorityIndex();
    EXPECT_EQ(kept, std::vector<int32_t>(PriorityIndex, PriorityIndex + kPositions));
    // A change made behind the step's back is still honoured.
    EstimateRecords[RecordIndex(2, 3, 3)].err = 1e31;
    DariStep();
    EXPECT_EQ(CurrentDealer, 3);
    EXPECT_EQ(CurrentPone, 3);
}

TEST_F(SchedulerTest, PreviewOnlySelects) {
    RunMode = 1;
    EstimateRecords[RecordIndex(0, 10, 20)].err = 1e31;
    DariStep();
    EXPECT_EQ(CurrentDealer, 10);
    EXPECT_EQ(CurrentPone, 20);
    EXPECT_EQ(StatusLine[0], 0);
    EXPECT_EQ(StepCount, 0);
    EXPECT_EQ(CurrentAccums[RecordIndex(0, 10, 20)].count, 0);
}

TEST_F(SchedulerTest, PeriodicSaveEveryThreeThousandOneStepsAtMostOncePerMinute) {
    SaveCounter = 2999;
    DariStep(); // the 3,000th step
    EXPECT_FALSE(std::filesystem::exists(savedFile()));
    EXPECT_EQ(SaveCounter, 3000);
    DariStep(); // the 3,001st saves and restarts the count
    EXPECT_TRUE(std::filesystem::exists(savedFile()));
    EXPECT_EQ(SaveCounter, 0);

    // Again at the count, but the last save is not a minute old: keep counting.
    std::filesystem::remove(savedFile());
    SaveCounter = 3000;
    DariStep();
    EXPECT_FALSE(std::filesystem::exists(savedFile()));
    EXPECT_EQ(SaveCounter, 3001);
    LastPeriodicSaveMs = TimeGetTime() - 60000; // a minute has passed
    DariStep();
    EXPECT_TRUE(std::filesystem::exists(savedFile()));
    EXPECT_EQ(SaveCounter, 0);

    // Switched off (tools): the count runs, nothing is written.
    std::filesystem::remove(savedFile());
    PeriodicSaves = 0;
    SaveCounter = 3000;
    LastPeriodicSaveMs = TimeGetTime() - 60000;
    DariStep();
    EXPECT_FALSE(std::filesystem::exists(savedFile()));
    EXPECT_EQ(SaveCounter, 0);
}

TEST_F(SchedulerTest, MonotonicityViolatorsMoveToTheHead) {
    // Type 1, every position sampled once at 0, one dip at (50, 60).
    for (int i = 0; i < kPositions; i++)
        CurrentAccums[kPositions + i] = {0, 0, 1};
    CurrentAccums[RecordIndex(1, 50, 60)] = {-1, 1, 1};
    ComputeAllEstimates();
    CheckMonotonicity = 1;
    RunMonotonicityCheck();
    EXPECT_EQ(CheckMonotonicity, 1);
    // The dip is below its left neighbour, (49, 60) above its right one, and
    // (50, 61) above the one below it.
    const double floorErr = 1.96 * 6;
    for (auto [d, p] : {std::pair{50, 60}, {49, 60}, {50, 61}})
        EXPECT_EQ(EstimateRecords[RecordIndex(1, d, p)].err, floorErr * 1000) << d << "," << p;
    EXPECT_EQ(EstimateRecords[RecordIndex(1, 51, 60)].err, floorErr);
    EXPECT_EQ(EstimateRecords[RecordIndex(1, 50, 60)].mean, -1);
    DariType = 1;
    SortPriorityIndex();
    EXPECT_EQ(Head(0), std::make_pair(50, 61));
    EXPECT_EQ(Head(1), std::make_pair(50, 60));
    EXPECT_EQ(Head(2), std::make_pair(49, 60));
    // A table in order passes and clears the flag.
    CurrentAccums[RecordIndex(1, 50, 60)] = {0, 0, 1};
    ComputeAllEstimates();
    RunMonotonicityCheck();
    EXPECT_EQ(CheckMonotonicity, 0);
}

TEST_F(SchedulerTest, MonotonicityCheckedAtLoadAndAfterEachPeriodicSave) {
    // A stored table whose type-1 means dip at (50, 60).
    std::vector<unsigned char> bytes(kProbFileBytes, 0);
    TableHeader h{};
    std::strcpy(h.Tag, kProbTableTag);
    h.EpochNumber = 2;
    std::memcpy(bytes.data(), &h, sizeof h);
    auto *current = (AccumRecord *)(bytes.data() + kCurrentOffset);
    for (int i = 0; i < kPositions; i++)
        current[kPositions + i] = {0, 0, 1};
    current[RecordIndex(1, 50, 60)] = {-1, 1, 1};
    std::ofstream(savedFile(), std::ios::binary).write((const char *)bytes.data(), bytes.size());
    const int dip = RecordIndex(1, 50, 60);
    const double floorErr = 1.96 * 6;

    CheckMonotonicity = 1;
    LoadProbTable();
    ResetScheduler();
    SortPriorityIndex();
    EXPECT_EQ(EstimateRecords[dip].err, floorErr * 1000);
    EXPECT_EQ(CheckMonotonicity, 1); // a violation: check again after the next save

    ComputeAllEstimates(); // the inflated errors go; the check must bring them back
    DariType = 0;
    RandomDariType = 0;
    DariStep(); // no save, no check
    EXPECT_EQ(EstimateRecords[dip].err, floorErr);
    SaveCounter = 3000;
    DariStep(); // the save, then the check
    EXPECT_EQ(SaveCounter, 0);
    EXPECT_EQ(EstimateRecords[dip].err, floorErr * 1000);

    // Without -r neither the load nor the save looks.
    CheckMonotonicity = 0;
    LoadProbTable();
    EXPECT_EQ(EstimateRecords[dip].err, floorErr);
    ResetScheduler();
    SortPriorityIndex();
    SaveCounter = 3000;
    DariStep();
    EXPECT_EQ(EstimateRecords[dip].err, floorErr);
}

TEST_F(SchedulerTest, StatusLineShowsTheLargerOfTheSecondAndTheNewError) {
    // The first step works on (120, 120), whose new type-1 error is the
    // floor 1.96 x 6 = 11.76; the line shows the error the runner-up had
    // before the step when that is larger.
    struct Case {
        double othersErr;
        const char *shown;
    } cases[] = {{20, "20.0000"}, {5, "11.7600"}, {1e30, "lots   "}};
    for (const Case &c : cases) {
        LoadProbTable();
        ResetScheduler();
        DariType = 1;
        for (int i = 0; i < kPositions - 1; i++) // all but (120, 120)
            EstimateRecords[kPositions + i].err = c.othersErr;
        SortPriorityIndex();
        DariStep();
        ASSERT_EQ(CurrentDealer * 1000 + CurrentPone, 120120);
        std::string line = StatusLine;
        size_t at = line.find(" +/- ");
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(line.substr(at + 5, 7), c.shown) << line;
    }
}

namespace {
// What a run of steps leaves behind: every step's position and sample bits,
// then where the generator and the deck end.
struct StepTrace {
    std::vector<uint64_t> steps;
    uint32_t randomState;
    std::vector<Card> deck;
    bool operator==(const StepTrace &o) const {
        return steps == o.steps && randomState == o.randomState && deck == o.deck;
    }
};

// Draws made by other code between steps: `draws` numbers after every
// `every`-th step, and at step `resort` a type change's draw and re-sort.
struct BetweenSteps {
    const char *name;
    int every, draws, resort, reshuffle;
};

// A table in mid-run for type 3, the same for every run: errors scattered
// so that the work moves about the board, means varied so that the
// matrices need solving.
void MidRunTable() {
    std::memset((void *)CurrentAccums, 0, kAccumBytes);
    EstimateRecord *est = EstimateRecords + 3 * kPositions;
    for (int i = 0; i < kPositions; i++)
        est[i] = {(double)((i * 104729) % 2001 - 1000) / 97.0,
                  0.01 + (double)((i * 7919) % 1000) / 1000.0};
    DariType = 3;
    SortPriorityIndex();
}

StepTrace RunSteps(const BetweenSteps &between, int threads) {
    FillThreads = threads;
    MidRunTable();
    SeedRandom(4242);
    FillDeck();
    StepTrace trace;
    for (int step = 1; step <= 14; step++) {
        DariStep();
        uint64_t bits;
        std::memcpy(&bits, &LastSample, sizeof bits);
        trace.steps.push_back(bits ^ ((uint64_t)CurrentDealer << 8) ^ (uint64_t)CurrentPone);
        if (between.every && step % between.every == 0)
            for (int k = 0; k < between.draws; k++)
                NextRandom();
        if (step == between.resort) {
            if ((NextRandom() & 31) == 0) NextRandom();
            SortPriorityIndex();
        }
        if (step == between.reshuffle) FillDeck(); // same generator, another deck
    }
    trace.randomState = RandomState;
    trace.deck.assign(Deck, Deck + 52);
    FillThreads = 0;
    return trace;
}
} // namespace

TEST_F(SchedulerTest, DealsDrawnAheadAreTheDealsOfThePlainOrder) {
    // The second thread draws and plays the next deal while a step is
    // solved; whatever is drawn between steps, each step must still sample
    // the deal the generator gives at that point, and leave it as it would.
    const BetweenSteps cases[] = {{"nothing drawn", 0, 0, 0, 0},
                                  {"one draw every step", 1, 1, 0, 0},
                                  {"five draws every third step", 3, 5, 0, 0},
                                  {"a type change's draw and re-sort", 0, 0, 6, 0},
                                  {"the deck put back in order", 0, 0, 0, 5}};
    for (const BetweenSteps &c : cases) {
        StepTrace plain = RunSteps(c, 1);
        int aheadBefore = DealsTakenAhead;
        StepTrace ahead = RunSteps(c, 2);
        int taken = DealsTakenAhead - aheadBefore;
        EXPECT_TRUE(plain == ahead) << c.name;
        if (c.every == 1)
            EXPECT_EQ(taken, 0) << c.name; // the generator moved after every step
        else if (c.every)
            EXPECT_EQ(taken, 13 - 13 / c.every) << c.name;
        else if (c.resort || c.reshuffle)
            EXPECT_EQ(taken, 12) << c.name; // the step after the change draws afresh
        else
            EXPECT_EQ(taken, 13) << c.name; // all but the first step
    }
}
