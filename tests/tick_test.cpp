// The tick and the paced loop over the null window driver: what a tick
// computes, when it exchanges, the due flags, the master's countdown, the
// random type change, the FrameBuffer's life, the pacing of the loop, and
// deals drawn ahead staying those of the plain order through the loop.
#include "display/frame.h"
#include "display/framebuffer.h"
#include "display/palette.h"
#include "engine/cards.h"
#include "engine/fnv.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "engine/stepstate.h"
#include "engine/team.h"
#include "exchange/transfer.h"
#include "platform/null_window.h"
#include "platform/runstate.h"
#include "platform/window.h"
#include "shell/headless.h"
#include "shell/loop.h"
#include "shell/tick.h"
#include "tests/test_support.h"
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
std::vector<std::string> Reports;
void Collect(const char *line) { Reports.push_back(line); }

uint32_t FakeNow = 0;
uint32_t FakeMilliseconds() { return FakeNow; }

void *const Window = (void *)&NullWindow; // any non-null handle

struct TickTest : ::testing::Test {
    TableSandbox box;
    uint32_t (*savedTransferClock)() = TransferMilliseconds;

    void SetUp() override {
        ResetScheduler();
        ResetTick();
        ResetNullWindow();
        ClearWindowMessages();
        LoadProbTable();
        SortPriorityIndex();
        RunMode = -1;
        RandomDariType = 0;
        DariType = 1;
        PeriodicSaves = 0;
        // A settled client: nothing due, transfers to local files only, and
        // the gate's clock at 0 so that it never holds a transfer back.
        Header.EpochNumber = 5;
        EpochDue = DeltaDue = 0;
        SetConnectionMode(kConnectLocalFiles);
        std::snprintf(Header.LocalDirectory, sizeof Header.LocalDirectory, "%s", box.data.c_str());
        FakeNow = 0;
        LastAttemptTime = 0;
        TransferMilliseconds = FakeMilliseconds;
        Reports.clear();
        ExchangeReport = Collect;
    }
    void TearDown() override {
        ExchangeReport = nullptr;
        TransferMilliseconds = savedTransferClock;
        ResetTick();
        ClearWindowMessages();
    }
    void Ticks(int n, void *window = nullptr, int advance = 1) {
        for (int i = 0; i < n; i++)
            RunTick(window, window, advance);
    }
    void ShowWindow(int width, int height) {
        NullWindow.visible = 1;
        NullWindow.width = width;
        NullWindow.height = height;
    }
};
} // namespace

TEST_F(TickTest, FirstTickAndPaintComputeNothing) {
    Ticks(1);
    EXPECT_EQ(StepCount, 0);
    EXPECT_EQ(StatusLine[0], 0);
    Ticks(2);
    EXPECT_EQ(StepCount, 2);
    EXPECT_EQ(TickCounter, 3);
    // A paint computes nothing and restarts the count, so the next tick is
    // the first one again for the transfers.
    Ticks(1, nullptr, 0);
    EXPECT_EQ(StepCount, 2);
    EXPECT_EQ(TickCounter, 1);
    Ticks(1);
    EXPECT_EQ(StepCount, 3);
}

TEST_F(TickTest, TransfersWaitForTheFourthTickAndSomethingDue) {
    FakeNow = 1000;
    Ticks(4);
    EXPECT_EQ(LastAttemptTime, 0u) << "the gate is asked only when something is due";
    EXPECT_TRUE(Reports.empty());

    ResetTick();
    DeltaDue = 1;
    Header.StepsSinceDelta = 0;
    FakeNow = 0;
    Ticks(3);
    EXPECT_TRUE(Reports.empty()) << "the counter is not above 2 before the fourth tick";
    Ticks(1);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_NE(Reports[0].find("delta file of 3 steps written"), std::string::npos) << Reports[0];
    EXPECT_EQ(DeltaDue, 0);
    EXPECT_EQ(Header.StepsSinceDelta, 0);
}

TEST_F(TickTest, DueFlagsAtTheirThresholds) {
    struct Case {
        int sinceDelta, sinceEpoch, epoch; // before the computing tick
        int delta, due;                    // flags after it
    } cases[] = {
        {49998, 0, 5, 0, 0},      {49999, 0, 5, 1, 0},      {49999, 454999, 5, 1, 1},
        {49999, 454998, 5, 1, 0}, {10, 454999, 5, 0, 0},    {10, 0, 2, 0, 1},
        {10, 0, 3, 0, 0},         {60000, 600000, 9, 1, 1},
    };
    for (const Case &c : cases) {
        ResetTick();
        Ticks(1); // the first tick computes nothing
        Header.StepsSinceDelta = c.sinceDelta;
        Header.StepsSinceEpoch = c.sinceEpoch;
        Header.EpochNumber = c.epoch;
        DeltaDue = EpochDue = 0;
        Ticks(1);
        EXPECT_EQ(DeltaDue, c.delta) << c.sinceDelta << " " << c.sinceEpoch << " " << c.epoch;
        EXPECT_EQ(EpochDue, c.due) << c.sinceDelta << " " << c.sinceEpoch << " " << c.epoch;
    }
}

TEST_F(TickTest, DeltaAndEpochRunInOneTickDeltaFirst) {
    Ticks(3);
    Header.StepsSinceDelta = 49999;
    Header.StepsSinceEpoch = 454999;
    Ticks(1); // raises both; the exchange waits for the next tick
    EXPECT_TRUE(Reports.empty());
    EXPECT_EQ(DeltaDue, 1);
    EXPECT_EQ(EpochDue, 1);
    Ticks(1);
    ASSERT_EQ(Reports.size(), 2u);
    EXPECT_EQ(Reports[0].rfind("delta file", 0), 0u) << Reports[0];
    EXPECT_EQ(Reports[1].rfind("epoch", 0), 0u) << Reports[1];
    EXPECT_EQ(EpochDue, 0);
    EXPECT_EQ(Header.StepsSinceEpoch, 0);
}

TEST_F(TickTest, ClosedGateHoldsTheExchange) {
    SetConnectionMode(kConnectNever);
    DeltaDue = 1;
    Ticks(6);
    EXPECT_TRUE(Reports.empty());
    EXPECT_EQ(DeltaDue, 1);
}

TEST_F(TickTest, MasterCountdownTurnsWaitingIntoCollecting) {
    MasterMode = 2;
    MasterCountdown = 2;
    Ticks(1);
    EXPECT_EQ(MasterMode, 2);
    EXPECT_EQ(MasterCountdown, 1);
    Ticks(1);
    EXPECT_EQ(MasterMode, 1);
    EXPECT_EQ(MasterCountdown, 0);
    // It keeps counting below zero while the master waits to collect.
    SetConnectionMode(kConnectNever);
    Ticks(2);
    EXPECT_EQ(MasterMode, 1);
    EXPECT_EQ(MasterCountdown, -2);
}

TEST_F(TickTest, RandomTypeChangeDrawsOnEveryHundredthTick) {
    // The first number is drawn whatever RandomDariType says.
    SeedRandom(777);
    Ticks(1);
    SeedRandom(777);
    NextRandom();
    const uint32_t afterOne = RandomState;
    SeedRandom(777);
    ResetTick();
    Ticks(1);
    EXPECT_EQ(RandomState, afterOne);
    EXPECT_EQ(DariType, 1);

    // A seed whose first draw has its low five bits clear changes the type.
    uint32_t seed = 1;
    for (;; seed++) {
        SeedRandom(seed);
        if ((NextRandom() & 31) == 0) break;
    }
    SeedRandom(seed);
    NextRandom();
    const int expected = NextRandom() & 3;
    RandomDariType = 1;
    ResetTick();
    SeedRandom(seed);
    Ticks(1);
    EXPECT_EQ(DariType, expected);
}

TEST_F(TickTest, FrameBufferFollowsTheWindow) {
    // Hidden (the tray): computing and transfers go on without any image.
    DeltaDue = 1;
    Ticks(4, Window);
    EXPECT_EQ(StepCount, 3);
    EXPECT_EQ(Reports.size(), 1u);
    EXPECT_EQ(FrameBuffer, nullptr);
    EXPECT_EQ(NullWindow.blits, 0);

    // Shown: a frame the size of the client area, blitted every tick.
    ShowWindow(96, 64);
    Ticks(1, Window);
    ASSERT_NE(FrameBuffer, nullptr);
    EXPECT_EQ(FrameWidth, 96);
    EXPECT_EQ(FrameHeight, 64);
    EXPECT_EQ(NullWindow.blits, 1);
    EXPECT_EQ(NullWindow.lastImage, FrameImage24());
    EXPECT_EQ(LastFrameRefreshed2D, 1) << "a new buffer after a step forces the 2-D panels";
    Ticks(1, Window);
    EXPECT_EQ(LastFrameRefreshed2D, 0);

    // A size change re-makes the buffer and forces the 2-D refresh.
    NullWindow.width = 120;
    Ticks(1, Window);
    EXPECT_EQ(FrameWidth, 120);
    EXPECT_EQ(LastFrameRefreshed2D, 1);
    RedrawRequest = 1;
    Ticks(1, Window);
    EXPECT_EQ(RedrawRequest, 0);
    EXPECT_EQ(LastFrameRefreshed2D, 1);

    // Minimised: the buffer goes, the computing does not stop.
    const int steps = StepCount;
    NullWindow.minimised = 1;
    Ticks(1, Window);
    EXPECT_EQ(FrameBuffer, nullptr);
    EXPECT_EQ(FrameWidth, 0);
    EXPECT_EQ(StepCount, steps + 1);

    // A zero-sized client area draws nothing.
    NullWindow.minimised = 0;
    NullWindow.height = 0;
    const int blits = NullWindow.blits;
    Ticks(1, Window);
    EXPECT_EQ(NullWindow.blits, blits);
    EXPECT_EQ(FrameBuffer, nullptr);
}

TEST_F(TickTest, NoStepNoForcedRefresh) {
    ShowWindow(64, 48);
    Ticks(1, Window); // the first tick: a black frame with no 2-D panels
    ASSERT_NE(FrameBuffer, nullptr);
    EXPECT_EQ(LastFrameRefreshed2D, 0);
    Ticks(1, Window); // the second tick computes and draws the 2-D panels
    EXPECT_EQ(LastFrameRefreshed2D, 1);
}

TEST_F(TickTest, EightBitDisplayGetsThePaletteImage) {
    BuildPalette();
    ShowWindow(40, 30);
    NullWindow.bitsPerPixel = 8;
    Ticks(2, Window);
    ASSERT_NE(FrameImage8(), nullptr);
    EXPECT_EQ(NullWindow.lastImage, FrameImage8());
    // The depth is asked once.
    NullWindow.bitsPerPixel = 24;
    Ticks(1, Window);
    EXPECT_EQ(NullWindow.lastImage, FrameImage8());
}

TEST_F(TickTest, CornerIconModeNeverAllocates) {
    ShowWindow(200, 100);
    for (uint32_t options : {0x0u, 0x1000u | 0x93Fu}) {
        Header.DisplayOptions = options;
        ResetTick();
        NullWindow.iconDraws = 0;
        Ticks(11, Window); // ticks 1 and 6 and 11 draw, alternating the icons
        EXPECT_EQ(FrameBuffer, nullptr);
        EXPECT_EQ(NullWindow.blits, 0);
        EXPECT_EQ(NullWindow.iconDraws, 3);
        EXPECT_EQ(NullWindow.lastIcon, CornerIconPixels(101));
        Ticks(4, Window);
        EXPECT_EQ(NullWindow.iconDraws, 3);
        Ticks(1, Window, 0); // every paint draws the icon
        EXPECT_EQ(NullWindow.iconDraws, 4);
        Ticks(5, Window); // tick 6 after the paint shows the other icon
        EXPECT_EQ(NullWindow.iconDraws, 5);
        EXPECT_EQ(NullWindow.lastIcon, CornerIconPixels(102));
    }
}

namespace {
struct PacingTest : TickTest {
    uint32_t (*savedClock)() = LoopClock;
    static inline std::vector<uint32_t> tickTimes;
    static inline int stopAfter = 0;
    static inline uint32_t clockStep = 10; // milliseconds per clock reading
    static uint32_t Clock() { return FakeNow += clockStep; }
    static void OnTick() {
        tickTimes.push_back(FakeNow);
        if ((int)tickTimes.size() == stopAfter) PostWindowMessage(nullptr, MsgClose, 0, 0);
    }
    void SetUp() override {
        TickTest::SetUp();
        tickTimes.clear();
        LoopClock = Clock;
        AfterTick = OnTick;
        FakeNow = 0;
    }
    void TearDown() override {
        LoopClock = savedClock;
        AfterTick = nullptr;
        clockStep = 10;
        TicksPerSecond = 10;
        TickTest::TearDown();
    }
};
} // namespace

TEST_F(PacingTest, StepsRunBetweenTicksAtTheConfiguredRate) {
    struct Case {
        int rate, interval, clockStep;
    } cases[] = {{10, 100, 10}, {60, 17, 1}, {0, 100, 10}, {61, 100, 10}, {1, 1000, 100}};
    for (const Case &c : cases) {
        ResetTick();
        ResetScheduler();
        PeriodicSaves = 0;
        tickTimes.clear();
        stopAfter = 5;
        TicksPerSecond = c.rate;
        clockStep = (uint32_t)c.clockStep;
        RunMessageLoop(HeadlessProc, nullptr);
        ASSERT_EQ((int)tickTimes.size(), 5) << c.rate;
        for (size_t i = 1; i < tickTimes.size(); i++)
            EXPECT_EQ(tickTimes[i] - tickTimes[i - 1], (uint32_t)c.interval) << c.rate;
        // Every cadence counted in ticks keeps counting ticks...
        EXPECT_EQ(TickCounter, 5);
        // ...while the steps go on between them: 4 computing ticks, and
        // between each two ticks one step per clock reading that is not due.
        EXPECT_EQ(StepCount, 4 + 4 * (c.interval / c.clockStep - 1)) << c.rate;
        EXPECT_EQ(QueuedMessageCount(), 0);
    }
}

TEST_F(PacingTest, PreviewWaitsInsteadOfStepping) {
    RunMode = 1;
    stopAfter = 3;
    TicksPerSecond = 60;
    RunMessageLoop(HeadlessProc, nullptr);
    EXPECT_EQ((int)tickTimes.size(), 3);
    EXPECT_EQ(StepCount, 0);
    EXPECT_EQ(Header.StepsSinceDelta, 0);
}

TEST_F(PacingTest, HeadlessProcedureEndsOnCloseAndExitOnly) {
    struct Case {
        uint32_t message;
        uintptr_t wParam;
        int quits;
    } cases[] = {{MsgClose, 0, 1},
                 {MsgCommand, CmdExit, 1},
                 {MsgSysCommand, ScClose, 1},
                 {MsgCommand, CmdConfigure, 0},
                 {MsgCommand, CmdShowWindow, 0},
                 {MsgSysCommand, CmdShowWindow, 0},
                 {MsgKeyDown, 0, 0}};
    for (const Case &c : cases) {
        ClearWindowMessages();
        HeadlessProc(nullptr, c.message, c.wParam, 0);
        WindowMessage m{};
        const int got = PeekWindowMessage(&m);
        EXPECT_EQ(got && m.message == MsgQuit, c.quits) << c.message << " " << c.wParam;
    }
}

namespace {
// What a paced run leaves behind: every step's sample with its position and
// type, the generator, the deck and the table.
struct LoopTrace {
    std::vector<uint64_t> steps;
    uint32_t randomState = 0;
    std::vector<Card> deck;
    uint64_t table = 0;
    bool operator==(const LoopTrace &o) const = default;
};

struct LoopDealsTest : TickTest {
    uint32_t (*savedClock)() = LoopClock;
    static inline LoopTrace trace;
    static inline int recorded = 0; // StepCount when the last sample was taken
    static inline int readings = 0;
    static inline std::vector<int> types;

    static void Record() {
        if (StepCount == recorded) return;
        recorded = StepCount;
        uint64_t bits;
        std::memcpy(&bits, &LastSample, sizeof bits);
        trace.steps.push_back(bits ^ ((uint64_t)CurrentDealer << 8) ^ (uint64_t)CurrentPone ^
                              ((uint64_t)DariType << 20));
        types.push_back(DariType);
    }
    // Every clock reading follows at most one step; every fifth one draws
    // a number as the camera or a delta file's name would.
    static uint32_t Clock() {
        Record();
        if (++readings % 5 == 0) NextRandom();
        return FakeNow += 50;
    }
    // Every tick is made the hundredth, so the next one draws for the
    // random type change.
    static void OnTick() { TickCounter = 100; }

    void SetUp() override {
        TickTest::SetUp();
        LoopClock = Clock;
        AfterTick = OnTick;
    }
    void TearDown() override {
        LoopClock = savedClock;
        AfterTick = nullptr;
        StepLimit = 0;
        FillThreads = 0;
        RandomDariType = 0;
        TicksPerSecond = 10;
        TickTest::TearDown();
    }

    // A run of `steps` steps from the same table, seed and deck.
    LoopTrace Run(int threads, uint32_t seed, int steps) {
        std::memset((void *)CurrentAccums, 0, kAccumBytes);
        for (int i = 0; i < kRecords; i++)
            EstimateRecords[i] = {(double)((i * 104729LL) % 2001 - 1000) / 97.0,
                                  0.01 + (double)((i * 7919) % 1000) / 1000.0};
        DariType = 3;
        RandomDariType = 1;
        FillThreads = threads;
        ResetTick();
        ResetScheduler();
        PeriodicSaves = 0;
        SortPriorityIndex();
        SeedRandom(seed);
        FillDeck();
        FakeNow = 0;
        trace = LoopTrace{};
        recorded = readings = 0;
        types.clear();
        TicksPerSecond = 10; // a tick every second reading, a plain step between
        StepLimit = steps;
        RunMessageLoop(HeadlessProc, nullptr);
        Record();
        trace.randomState = RandomState;
        trace.deck.assign(Deck, Deck + 52);
        trace.table = Fnv1a64(CurrentAccums, kAccumBytes);
        return trace;
    }
};
} // namespace

TEST_F(LoopDealsTest, DealsDrawnAheadMatchThePlainOrderThroughTheLoop) {
    // The tick draws between steps (the random type change, here on every
    // tick) and so does the rest of the program; a deal drawn ahead on the
    // second thread must still be the one the generator gives at its step.
    const int steps = 40;
    const uint32_t seed = 3; // its run changes the type
    const LoopTrace plain = Run(1, seed, steps);
    const std::vector<int> plainTypes = types;
    const LoopTrace ahead = Run(2, seed, steps);
    const int taken = DealsTakenAhead; // since the run's start

    ASSERT_EQ((int)plain.steps.size(), steps);
    EXPECT_TRUE(plain == ahead);
    for (int k = 0; k < steps; k++)
        EXPECT_EQ(plain.steps[k], ahead.steps[k]) << "step " << k + 1;
    EXPECT_EQ(plain.randomState, ahead.randomState);
    // The run covers what it is meant to: a type change, deals taken ahead
    // and deals drawn afresh after a draw between steps.
    EXPECT_GT(std::count_if(plainTypes.begin(), plainTypes.end(),
                            [&](int t) { return t != plainTypes[0]; }),
              0);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, steps - 1);
}
