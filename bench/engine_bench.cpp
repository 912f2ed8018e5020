// Micro-benchmarks of the calculation engine: one play, one deal's matrix
// fill and solve, the fill alone, and the solver alone on a filled matrix.
#include "engine/deal.h"
#include "engine/memblocks.h"
#include "engine/pegging.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scoring.h"
#include <benchmark/benchmark.h>
#include <vector>

namespace {
void EnsureScoreTable() {
    if (ScoreTable) return;
    ScoreTable = (int8_t *)AllocBlock(kScoreTableBytes);
    BuildScoreTable();
}

// A matrix block and estimates that look like a table in mid-run.
struct EngineSetup {
    std::vector<double> matrix = std::vector<double>(kChoices * kChoices + 1024);
    std::vector<EstimateRecord> estimates = std::vector<EstimateRecord>(kPositions);
    EngineSetup() {
        EnsureScoreTable();
        PayoffMatrix = matrix.data();
        SeedRandom(17);
        for (EstimateRecord &e : estimates)
            e = {(NextRandom() % 1000) / 2000.0, 0.01};
        FillDeck();
    }
};

void BM_PegPlay(benchmark::State &state) {
    SeedRandom(5);
    std::vector<int8_t> hands(8 * 256);
    for (int8_t &r : hands)
        r = (int8_t)(NextRandom() % 13);
    int8_t segments[kPegSegments];
    size_t k = 0;
    for (auto _ : state) {
        PegPlay(&hands[8 * (k++ & 255)], segments);
        benchmark::DoNotOptimize(segments);
    }
}
BENCHMARK(BM_PegPlay);

// A whole deal: draw, fill and solve, at a position late and one midway.
void BM_EvaluateDeal(benchmark::State &state) {
    EngineSetup setup;
    int d = (int)state.range(0), p = (int)state.range(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(EvaluateDeal(d, p, setup.estimates.data(), 1));
}
BENCHMARK(BM_EvaluateDeal)->Args({115, 110})->Args({60, 60})->Unit(benchmark::kMillisecond);

// The fill alone, play and valuation, on every thread but without drawing
// ahead: a fresh deal each time.
void BM_FillPayoffMatrix(benchmark::State &state) {
    EngineSetup setup;
    int d = (int)state.range(0), p = (int)state.range(1);
    for (auto _ : state) {
        DrawDeal();
        benchmark::DoNotOptimize(FillPayoffMatrix(d, p, setup.estimates.data(), 3));
    }
}
BENCHMARK(BM_FillPayoffMatrix)->Args({60, 60})->Unit(benchmark::kMillisecond);

void BM_SolveMatrixGame(benchmark::State &state) {
    EngineSetup setup;
    // Keep a few filled matrices that need solving and solve copies of them.
    std::vector<std::vector<double>> filled;
    SeedRandom(23);
    while (filled.size() < 8) {
        DeckRemaining = 52;
        for (int k = 0; k < 6; k++) {
            PoneCards[k] = DrawCard();
            DealerCards[k] = DrawCard();
        }
        StarterCard = DrawCard();
        if (!FillPayoffMatrix(60, 60, setup.estimates.data(), (int)state.range(0)))
            filled.emplace_back(setup.matrix.begin(), setup.matrix.begin() + kChoices * kChoices);
    }
    std::vector<double> work(kChoices * kChoices);
    size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        work = filled[k++ % filled.size()];
        state.ResumeTiming();
        benchmark::DoNotOptimize(SolveMatrixGame({kChoices, kChoices, work.data()}, &Workspace));
    }
}
// Argument: the calculation type of the fill.
BENCHMARK(BM_SolveMatrixGame)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
} // namespace
