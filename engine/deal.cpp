// Deal evaluation: the deal, the payoff matrix of all 360 x 360 choice pairs
// and its reduction to one value by dominance and iterated best replies.
#include "engine/deal.h"
#include "engine/memblocks.h"
#include "engine/stepstate.h"
#include "engine/team.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

SolverWorkspace Workspace;
Card DealerCards[6];
Card PoneCards[6];
Card StarterCard;

double EvaluateDeal(int d, int p, const EstimateRecord *estimates, int t) {
    int allEqual = DealAndFill(d, p, estimates, t, 1);
    double filled = StepClockSeconds();
    if (allEqual) return PayoffMatrix[0];
    double v = SolveMatrixGame({kChoices, kChoices, PayoffMatrix}, &Workspace);
    SolveSeconds += StepClockSeconds() - filled;
    return v;
}

namespace {
// The solver as the rules state it, every removal compacting the matrix at
// once. Used for matrices holding values that are not finite or so large
// that sums could overflow.
double SolveDirect(MatrixDesc m, SolverWorkspace *w) {
    int nr = m.rows, nc = m.rowLength;
    double *M = m.data;
    // Dominance: drop rows the dealer never needs and columns the pone never
    // needs, pass after pass while both shrink.
    for (;;) {
        int startRows = nr, startCols = nc;
        for (int i = nr - 1; i >= 0; i--) {
            for (int k = 0; k < nr; k++) {
                if (k == i) continue;
                const double *ri = M + (size_t)i * nc, *rk = M + (size_t)k * nc;
                int c = 0;
                while (c < nc && ri[c] <= rk[c])
                    c++;
                if (c == nc) {
                    for (int r = i + 1; r < nr; r++)
                        for (int x = 0; x < nc; x++)
                            M[(size_t)(r - 1) * nc + x] = M[(size_t)r * nc + x];
                    nr--;
                    break;
                }
            }
        }
        for (int i = nc - 1; i >= 0; i--) {
            for (int k = 0; k < nc; k++) {
                if (k == i) continue;
                int r = 0;
                while (r < nr && M[(size_t)r * nc + k] <= M[(size_t)r * nc + i])
                    r++;
                if (r == nr) {
                    int out = 0;
                    for (int rr = 0; rr < nr; rr++)
                        for (int x = 0; x < nc; x++)
                            if (x != i) M[out++] = M[(size_t)rr * nc + x];
                    nc--;
                    break;
                }
            }
        }
        if (nr == 1 && nc == 1) return M[0];
        if (nr == startRows || nc == startCols) break;
    }
    // Iterated best replies from uniform weights, at most ten sweeps.
    double *X = w->colWeight, *Y = w->rowWeight, *A = w->nextColWeight, *B = w->nextRowWeight;
    for (int c = 0; c < nc; c++)
        X[c] = 1.0 / nc;
    for (int r = 0; r < nr; r++)
        Y[r] = 1.0 / nr;
    for (int c = 0; c < nc; c++) {
        double low = 1e30, count = 0;
        for (int r = 0; r < nr; r++) {
            double v = M[(size_t)r * nc + c];
            if (v < low) {
                low = v;
                count = 1;
            } else if (v == low) {
                count += 1;
            }
        }
        w->colMin[c] = low;
        w->colMinCount[c] = count;
    }
    for (int r = 0; r < nr; r++) {
        double high = -1e30, count = 0;
        for (int c = 0; c < nc; c++) {
            double v = M[(size_t)r * nc + c];
            if (v > high) {
                high = v;
                count = 1;
            } else if (v == high) {
                count += 1;
            }
        }
        w->rowMax[r] = high;
        w->rowMaxCount[r] = count;
    }
    double previous = 1e30, value = 0;
    for (int sweep = 0; sweep < 10; sweep++) {
        for (int c = 0; c < nc; c++)
            A[c] = 0;
        for (int r = 0; r < nr; r++)
            B[r] = 0;
        for (int c = 0; c < nc; c++) {
            if (X[c] == 0) continue;
            for (int r = 0; r < nr; r++)
                if (M[(size_t)r * nc + c] == w->colMin[c]) B[r] += X[c] / w->colMinCount[c];
        }
        for (int r = 0; r < nr; r++) {
            if (Y[r] == 0) continue;
            for (int c = 0; c < nc; c++)
                if (M[(size_t)r * nc + c] == w->rowMax[r]) A[c] += Y[r] / w->rowMaxCount[r];
        }
        value = 0;
        for (int r = 0; r < nr; r++) {
            if (B[r] == 0) continue;
            for (int c = 0; c < nc; c++)
                if (A[c] != 0) value += B[r] * A[c] * M[(size_t)r * nc + c];
        }
        if (std::fabs(previous - value) < 1e-10) return value;
        previous = value;
        for (int c = 0; c < nc; c++)
            X[c] = A[c];
        for (int r = 0; r < nr; r++)
            Y[r] = B[r];
    }
    return value;
}

// The fast solver's scratch: the negated transpose for the column passes,
// sums that rule out most dominance candidates, and the lists of cells
// attaining the column minima and row maxima.
constexpr int kBlocks = 12; // block sums that screen the candidates
static_assert(kBlocks % 4 == 0, "block sums are compared four at a time");
constexpr int kTeamChunks = 16; // tasks of a shared pass

struct Ranked {
    double total;
    int index;
};

// The vectors that may stay, as a task lists them, with their block sums.
struct CandidateList {
    alignas(16) float block[kChoices][kBlocks];
    int16_t vector[kChoices];
};

struct SolverScratch {
    double transposed[kChoices * kChoices];
    double sum[kChoices];
    alignas(16) float sortedBlock[kChoices][kBlocks]; // block sums by falling total
    double sortedSum[kChoices];
    alignas(16) float block[kChoices][kBlocks];
    Ranked byTotal[kChoices];
    int16_t order[kChoices];               // vectors by falling total, then by index
    uint8_t goneAt[kChoices];              // by place: known to lie below one that stays
    uint8_t removed[kChoices];             // by index
    CandidateList candidates[kTeamChunks]; // by task
    int16_t minCols[kChoices * kChoices];  // by row: columns whose minimum it holds
    int16_t maxRows[kChoices * kChoices];  // by column, rows apart: rows whose maximum it holds
    int minStart[kChoices + 1];
    int maxCount[kChoices];
    double colShare[kChoices];
    double rowShare[kChoices];
    int liveCols[kChoices];
    double liveWeight[kChoices];
};
SolverScratch *Scratch = nullptr;

// Whether every a[x] <= b[x].
inline int Below(const double *a, const double *b, int n) {
    int x = 0;
#ifdef __SSE2__
    for (; x + 8 <= n; x += 8) {
        __m128d c0 = _mm_cmple_pd(_mm_loadu_pd(a + x), _mm_loadu_pd(b + x));
        __m128d c1 = _mm_cmple_pd(_mm_loadu_pd(a + x + 2), _mm_loadu_pd(b + x + 2));
        __m128d c2 = _mm_cmple_pd(_mm_loadu_pd(a + x + 4), _mm_loadu_pd(b + x + 4));
        __m128d c3 = _mm_cmple_pd(_mm_loadu_pd(a + x + 6), _mm_loadu_pd(b + x + 6));
        if (_mm_movemask_pd(_mm_and_pd(_mm_and_pd(c0, c1), _mm_and_pd(c2, c3))) != 3) return 0;
    }
#endif
    for (; x + 4 <= n; x += 4)
        if (!((a[x] <= b[x]) & (a[x + 1] <= b[x + 1]) & (a[x + 2] <= b[x + 2]) &
              (a[x + 3] <= b[x + 3])))
            return 0;
    for (; x < n; x++)
        if (!(a[x] <= b[x])) return 0;
    return 1;
}

// Whether b lies above a: 0 not (some a[x] > b[x]), 1 equal, 2 above and
// different.
inline int Above(const double *a, const double *b, int n) {
    int x = 0, equal = 1;
#ifdef __SSE2__
    __m128d same = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    for (; x + 8 <= n; x += 8) {
        __m128d a0 = _mm_loadu_pd(a + x), b0 = _mm_loadu_pd(b + x);
        __m128d a1 = _mm_loadu_pd(a + x + 2), b1 = _mm_loadu_pd(b + x + 2);
        __m128d a2 = _mm_loadu_pd(a + x + 4), b2 = _mm_loadu_pd(b + x + 4);
        __m128d a3 = _mm_loadu_pd(a + x + 6), b3 = _mm_loadu_pd(b + x + 6);
        __m128d below = _mm_and_pd(_mm_and_pd(_mm_cmple_pd(a0, b0), _mm_cmple_pd(a1, b1)),
                                   _mm_and_pd(_mm_cmple_pd(a2, b2), _mm_cmple_pd(a3, b3)));
        if (_mm_movemask_pd(below) != 3) return 0;
        same = _mm_and_pd(same, _mm_and_pd(_mm_and_pd(_mm_cmpeq_pd(a0, b0), _mm_cmpeq_pd(a1, b1)),
                                           _mm_and_pd(_mm_cmpeq_pd(a2, b2), _mm_cmpeq_pd(a3, b3))));
    }
    equal = _mm_movemask_pd(same) == 3;
#endif
    for (; x < n; x++) {
        if (!(a[x] <= b[x])) return 0;
        equal &= a[x] == b[x];
    }
    return equal ? 1 : 2;
}

// Whether some block sum of k is below the same block sum of i.
inline int BlockBelow(const float *k, const float *i) {
#ifdef __SSE2__
    // Most candidates fall at the first four blocks.
    int first = _mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(k), _mm_load_ps(i)));
    if (first) return first;
    __m128 below = _mm_cmplt_ps(_mm_load_ps(k + 4), _mm_load_ps(i + 4));
    for (int b = 8; b < kBlocks; b += 4)
        below = _mm_or_ps(below, _mm_cmplt_ps(_mm_load_ps(k + b), _mm_load_ps(i + b)));
    return _mm_movemask_ps(below);
#else
    int below = 0;
    for (int b = 0; b < kBlocks; b++)
        below |= k[b] < i[b];
    return below;
#endif
}

#ifndef __SSE2__
// Whether every |v[x]| <= 1e300 (nothing infinite or NaN either).
inline int AllModest(const double *v, int n) {
    int modest = 1;
    for (int x = 0; x < n; x++)
        modest &= std::fabs(v[x]) <= 1e300;
    return modest;
}
#endif

// One dominance pass over n vectors of length len, shared with the helper
// threads: block sums first, then for every vector whether one that stays
// lies above it.
struct DominanceWork {
    double *A;
    int n, len;
    SolverScratch *s;
    int checkValues;
    uint8_t unusual[kTeamChunks]; // by task: a value not finite or beyond 1e300
    int searches;                 // tasks of the search: one unless shared
};

// Block b of a vector is its b-th stretch of elements (kBlocks stretches
// of near equal length in fours; the one to three elements left over join
// the last), summed in a fixed way on pairs of lanes that are then added;
// the total is the sum of the blocks. Any fixed way of summing will do, as
// long as every vector of the pass is summed the same way. Neighbouring
// elements belong to the same keep of the other side, so they tend to move
// together, which makes the blocks good screens.
template <int kCheck> void SumVectorsOf(DominanceWork &w, int chunk) {
    SolverScratch &s = *w.s;
    int start[kBlocks + 1];
    for (int b = 0; b <= kBlocks; b++)
        start[b] = w.len / 4 * b / kBlocks * 4;
    for (int i = w.n * chunk / kTeamChunks; i < w.n * (chunk + 1) / kTeamChunks; i++) {
        const double *v = w.A + (size_t)i * w.len;
        double total = 0;
#ifdef __SSE2__
        // With kCheck, the largest magnitude too (a value that is not a
        // number makes the total one).
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
        __m128d largest = _mm_setzero_pd();
        for (int b = 0; b < kBlocks; b++) {
            __m128d even = _mm_setzero_pd(), odd = _mm_setzero_pd();
            int x = start[b], end = start[b + 1];
            for (; x + 4 <= end; x += 4) {
                __m128d p = _mm_loadu_pd(v + x), q = _mm_loadu_pd(v + x + 2);
                even = _mm_add_pd(even, p);
                odd = _mm_add_pd(odd, q);
                if (kCheck)
                    largest = _mm_max_pd(
                        largest, _mm_max_pd(_mm_and_pd(p, magnitude), _mm_and_pd(q, magnitude)));
            }
            if (b == kBlocks - 1 && (w.len & 2)) {
                __m128d p = _mm_loadu_pd(v + x);
                even = _mm_add_pd(even, p);
                if (kCheck) largest = _mm_max_pd(largest, _mm_and_pd(p, magnitude));
            }
            __m128d pair = _mm_add_pd(even, odd);
            double part = _mm_cvtsd_f64(pair) + _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair));
            if (b == kBlocks - 1 && (w.len & 1)) {
                part += v[w.len - 1];
                if (kCheck)
                    largest = _mm_max_pd(largest, _mm_and_pd(_mm_set1_pd(v[w.len - 1]), magnitude));
            }
            s.block[i][b] = (float)part;
            total += part;
        }
        s.sum[i] = total;
        if (kCheck) {
            largest = _mm_max_pd(largest, _mm_unpackhi_pd(largest, largest));
            w.unusual[chunk] |= (uint8_t)(!(_mm_cvtsd_f64(largest) <= 1e300) || total != total);
        }
#else
        for (int b = 0; b < kBlocks; b++) {
            double even = 0, odd = 0;
            int x = start[b];
            for (; x < start[b + 1]; x += 2) {
                even += v[x];
                odd += v[x + 1];
            }
            if (b == kBlocks - 1 && (w.len & 2)) {
                even += v[x];
                odd += v[x + 1];
            }
            double part = even + odd;
            if (b == kBlocks - 1 && (w.len & 1)) part += v[w.len - 1];
            s.block[i][b] = (float)part;
            total += part;
        }
        s.sum[i] = total;
        if (kCheck) w.unusual[chunk] |= (uint8_t)!AllModest(v, w.len);
#endif
    }
}

void SumVectors(int chunk, void *context) {
    DominanceWork &w = *(DominanceWork *)context;
    if (w.checkValues)
        SumVectorsOf<1>(w, chunk);
    else
        SumVectorsOf<0>(w, chunk);
}

// For the vectors at places [first, end) of the order by total, whether one
// that stays lies above each; marks those that go. The candidates are the
// places before the vector's own that are not known to go (those of other
// tasks may still be undecided, which costs time but not exactness), and
// those after it of the same total.
void MarkDominated(int chunk, void *context) {
    DominanceWork &w = *(DominanceWork *)context;
    SolverScratch &s = *w.s;
    int first = w.n * chunk / w.searches, end = w.n * (chunk + 1) / w.searches;
    CandidateList &list = s.candidates[chunk];
    int listed = 0;
    auto add = [&](int x) {
        std::memcpy(list.block[listed], s.sortedBlock[x], sizeof list.block[0]);
        list.vector[listed++] = s.order[x];
    };
    for (int x = 0; x < first; x++)
        if (!std::atomic_ref<uint8_t>(s.goneAt[x]).load(std::memory_order_relaxed)) add(x);
    for (int at = first; at < end; at++) {
        // Already known to go: equal to an earlier vector of the same total.
        if (std::atomic_ref<uint8_t>(s.goneAt[at]).load(std::memory_order_relaxed)) continue;
        int i = s.order[at];
        const double *v = w.A + (size_t)i * w.len;
        const float *bi = s.sortedBlock[at];
        int gone = 0;
        // Nearest totals first: an equal or nearly equal vector is the
        // likeliest to lie above. A larger total or an equal one from an
        // earlier vector is enough on its own.
        for (int m = listed - 1; m >= 0 && !gone; m--) {
            if (BlockBelow(list.block[m], bi)) continue;
            gone = Below(v, w.A + (size_t)list.vector[m] * w.len, w.len);
        }
        // A later vector of the same total must differ from this one too;
        // one equal to this one goes, as this one lies above it.
        for (int x = at + 1; !gone && x < w.n && s.sortedSum[x] == s.sortedSum[at]; x++) {
            if (BlockBelow(s.sortedBlock[x], bi) ||
                std::atomic_ref<uint8_t>(s.goneAt[x]).load(std::memory_order_relaxed))
                continue;
            int above = Above(v, w.A + (size_t)s.order[x] * w.len, w.len);
            if (above == 1)
                std::atomic_ref<uint8_t>(s.goneAt[x]).store(1, std::memory_order_relaxed);
            gone = above == 2;
        }
        if (gone)
            std::atomic_ref<uint8_t>(s.goneAt[at]).store(1, std::memory_order_relaxed);
        else
            add(at);
    }
}

// Removes, from the last vector to the first, each of the n vectors (rows of
// A, length len) that lies below some other vector still present. That rule
// removes exactly the vectors that lie below a vector that stays, and the
// vectors that stay are the first of each group of equal vectors that lie
// below no different vector. So a vector goes when some other vector lies
// above it that is either different from it or earlier, whatever the order
// of the search; and when one does, one that stays does too.
// Rounding is monotone, so a vector can only lie below one whose total and
// whose block sums (rounded to float) are all at least its own, when every
// vector's sums are taken the same way: candidates are the vectors of larger
// or equal total, screened by their block sums. A larger total also tells a
// different vector. Compacts A; result the vectors left; with checkValues,
// -1 (A untouched) when some value is not finite or so large that the sums
// could overflow.
int RemoveDominated(double *A, int n, int len, SolverScratch &s, int checkValues) {
    DominanceWork w = {A, n, len, &s, checkValues, {}, 1};
    int shared = n * len >= 4096; // worth waking the helpers
    if (shared)
        RunTeam(kTeamChunks, SumVectors, &w);
    else
        for (int c = 0; c < kTeamChunks; c++)
            SumVectors(c, &w);
    for (int c = 0; c < kTeamChunks; c++)
        if (w.unusual[c]) return -1;
    for (int i = 0; i < n; i++)
        s.byTotal[i] = {s.sum[i], i};
    std::sort(s.byTotal, s.byTotal + n, [](const Ranked &a, const Ranked &b) {
        return a.total != b.total ? a.total > b.total : a.index < b.index;
    });
    for (int x = 0; x < n; x++) {
        int i = s.byTotal[x].index;
        s.order[x] = (int16_t)i;
        s.goneAt[x] = 0;
        s.sortedSum[x] = s.sum[i];
        std::memcpy(s.sortedBlock[x], s.block[i], sizeof s.block[i]);
    }
    // Each task lists the candidates before its part, so a search that no
    // helper shares runs as one task.
    if (shared && TeamShares()) {
        w.searches = kTeamChunks;
        RunTeam(kTeamChunks, MarkDominated, &w);
    } else {
        w.searches = 1;
        MarkDominated(0, &w);
    }
    for (int x = 0; x < n; x++)
        s.removed[s.order[x]] = s.goneAt[x];
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (s.removed[i]) continue;
        if (kept != i)
            std::memmove(A + (size_t)kept * len, A + (size_t)i * len, sizeof(double) * len);
        kept++;
    }
    return kept;
}
struct TransposeWork {
    const double *from;
    int rows, cols;
    double *to;
};

// Rows [first, end) of the result: to[c][r] = -from[r][c], in tiles of 32
// rows and 8 columns of the source taken two by two. The tasks start at
// even rows of the result.
void TransposeChunk(int chunk, void *context) {
    const TransposeWork &w = *(const TransposeWork *)context;
    int first = w.cols / 2 * chunk / kTeamChunks * 2;
    int end = chunk == kTeamChunks - 1 ? w.cols : w.cols / 2 * (chunk + 1) / kTeamChunks * 2;
    for (int c0 = first; c0 < end; c0 += 8)
        for (int r0 = 0; r0 < w.rows; r0 += 32) {
            int cEnd = std::min(c0 + 8, end), rEnd = std::min(r0 + 32, w.rows);
            int c = c0;
#ifdef __SSE2__
            // Two rows' pairs become two columns' pairs, their signs flipped.
            const __m128d sign = _mm_set1_pd(-0.0);
            for (; c + 2 <= cEnd; c += 2) {
                const double *from = w.from + (size_t)r0 * w.cols + c;
                double *to = w.to + (size_t)c * w.rows + r0;
                int r = r0;
                for (; r + 2 <= rEnd; r += 2) {
                    __m128d a = _mm_loadu_pd(from), b = _mm_loadu_pd(from + w.cols);
                    _mm_storeu_pd(to, _mm_xor_pd(_mm_unpacklo_pd(a, b), sign));
                    _mm_storeu_pd(to + w.rows, _mm_xor_pd(_mm_unpackhi_pd(a, b), sign));
                    from += 2 * (size_t)w.cols;
                    to += 2;
                }
                if (r < rEnd) {
                    to[0] = -from[0];
                    to[w.rows] = -from[1];
                }
            }
#endif
            for (; c < cEnd; c++)
                for (int r = r0; r < rEnd; r++)
                    w.to[(size_t)c * w.rows + r] = -w.from[(size_t)r * w.cols + c];
        }
}

// to (cols x rows) = the negated transpose of from (rows x cols). Negation
// is exact, so transposing twice gives back every value bit for bit.
void Transpose(const double *from, int rows, int cols, double *to) {
    TransposeWork w = {from, rows, cols, to};
    if (rows * cols >= 4096)
        RunTeam(kTeamChunks, TransposeChunk, &w);
    else
        for (int c = 0; c < kTeamChunks; c++)
            TransposeChunk(c, &w);
}
// Each column's minimum and each row's maximum over the nr x nc matrix M
// (from 1e30 and -1e30), the number of cells attaining them, and the lists
// of those cells: by row, the columns whose minimum lies in the row; by
// column, the rows whose maximum lies in the column.
void ListExtremes(const double *M, int nr, int nc, SolverWorkspace *w, SolverScratch &s) {
    double *colMin = w->colMin, *colMinCount = w->colMinCount;
    double *rowMax = w->rowMax, *rowMaxCount = w->rowMaxCount;
    for (int c = 0; c < nc; c++) {
        colMin[c] = 1e30;
        colMinCount[c] = 0;
    }
    for (int r = 0; r < nr; r++) {
        const double *row = M + (size_t)r * nc;
        int c = 0;
        double high = -1e30;
#ifdef __SSE2__
        // Two columns at a time: a smaller cell replaces the minimum and
        // counts 1, an equal one adds 1.
        const __m128d one = _mm_set1_pd(1.0);
        __m128d highs = _mm_set1_pd(-1e30);
        for (; c + 2 <= nc; c += 2) {
            __m128d v = _mm_loadu_pd(row + c), low = _mm_loadu_pd(colMin + c);
            __m128d less = _mm_cmplt_pd(v, low), equal = _mm_cmpeq_pd(v, low);
            __m128d count = _mm_andnot_pd(less, _mm_loadu_pd(colMinCount + c));
            _mm_storeu_pd(colMinCount + c,
                          _mm_add_pd(count, _mm_and_pd(_mm_or_pd(less, equal), one)));
            _mm_storeu_pd(colMin + c, _mm_or_pd(_mm_and_pd(less, v), _mm_andnot_pd(less, low)));
            highs = _mm_max_pd(highs, v);
        }
        high = std::max(_mm_cvtsd_f64(highs), _mm_cvtsd_f64(_mm_unpackhi_pd(highs, highs)));
#endif
        for (; c < nc; c++) {
            double v = row[c];
            if (v < colMin[c]) {
                colMin[c] = v;
                colMinCount[c] = 1;
            } else if (v == colMin[c]) {
                colMinCount[c] += 1;
            }
            if (v > high) high = v;
        }
        rowMax[r] = high;
    }
    for (int c = 0; c < nc; c++)
        s.maxCount[c] = 0;
    int at = 0;
    for (int r = 0; r < nr; r++) {
        const double *row = M + (size_t)r * nc;
        s.minStart[r] = at;
        int onMax = 0;
        auto list = [&](int c) {
            if (row[c] == rowMax[r]) {
                s.maxRows[(size_t)c * nr + s.maxCount[c]++] = (int16_t)r;
                onMax++;
            }
            if (row[c] == colMin[c]) s.minCols[at++] = (int16_t)c;
        };
        int c = 0;
#ifdef __SSE2__
        __m128d high = _mm_set1_pd(rowMax[r]);
        for (; c + 2 <= nc; c += 2) {
            __m128d v = _mm_loadu_pd(row + c);
            if (_mm_movemask_pd(
                    _mm_or_pd(_mm_cmpeq_pd(v, high), _mm_cmpeq_pd(v, _mm_loadu_pd(colMin + c))))) {
                list(c);
                list(c + 1);
            }
        }
#endif
        for (; c < nc; c++)
            list(c);
        rowMaxCount[r] = onMax;
    }
    s.minStart[nr] = at;
}
} // namespace

double SolveMatrixGame(MatrixDesc m, SolverWorkspace *w) {
    int nr = m.rows, nc = m.rowLength;
    double *M = m.data;
    if (!Scratch) Scratch = (SolverScratch *)AllocBlock(sizeof(SolverScratch));
    if (!Scratch || nr > kChoices || nc > kChoices) return SolveDirect(m, w);
    SolverScratch &s = *Scratch;
    double *T = s.transposed;

    // Dominance passes: rows on the matrix itself, columns on its negated
    // transpose (column k lies below column i exactly when -i lies below -k).
    for (int pass = 0;; pass++) {
        int startRows = nr, startCols = nc;
        nr = RemoveDominated(M, nr, nc, s, pass == 0);
        // Sums of finite values this small cannot overflow, which the
        // screening by sums relies on; anything else takes the plain way
        // (found on the first pass, before anything is removed).
        if (nr < 0) return SolveDirect(m, w);
        Transpose(M, nr, nc, T);
        int keptCols = RemoveDominated(T, nc, nr, s, 0);
        if (keptCols != nc) {
            Transpose(T, keptCols, nr, M);
            nc = keptCols;
        }
        if (nr == 1 && nc == 1) return M[0];
        if (nr == startRows || nc == startCols) break;
    }

    // Iterated best replies. The matrix no longer changes, so the cells on
    // each column's minimum and each row's maximum are listed once and the
    // sweeps only visit those.
    double *X = w->colWeight, *Y = w->rowWeight, *A = w->nextColWeight, *B = w->nextRowWeight;
    double *colMinCount = w->colMinCount, *rowMaxCount = w->rowMaxCount;
    for (int c = 0; c < nc; c++)
        X[c] = 1.0 / nc;
    for (int r = 0; r < nr; r++)
        Y[r] = 1.0 / nr;
    ListExtremes(M, nr, nc, w, s);
    double *liveWeight = s.liveWeight, *colShare = s.colShare, *rowShare = s.rowShare;
    double previous = 1e30, value = 0;
    for (int sweep = 0; sweep < 10; sweep++) {
        // Each row's weight gathers its columns' shares in column order,
        // each column's weight its rows' shares in row order, as if every
        // share were added in turn (a share of 0 changes nothing).
        for (int c = 0; c < nc; c++)
            colShare[c] = X[c] == 0 ? 0 : X[c] / colMinCount[c];
        for (int r = 0; r < nr; r++)
            rowShare[r] = Y[r] == 0 ? 0 : Y[r] / rowMaxCount[r];
        for (int r = 0; r < nr; r++) {
            double weight = 0;
            for (int k = s.minStart[r]; k < s.minStart[r + 1]; k++)
                weight += colShare[s.minCols[k]];
            B[r] = weight;
        }
        for (int c = 0; c < nc; c++) {
            const int16_t *rows = s.maxRows + (size_t)c * nr;
            double weight = 0;
            for (int k = 0; k < s.maxCount[c]; k++)
                weight += rowShare[rows[k]];
            A[c] = weight;
        }
        int liveCols = 0;
        for (int c = 0; c < nc; c++)
            if (A[c] != 0) {
                s.liveCols[liveCols] = c;
                liveWeight[liveCols++] = A[c];
            }
        // The terms are added one by one in the order of the rules; only
        // their products are formed two at a time. When most columns have
        // weight, whole rows are taken: a column without weight adds a
        // zero, which leaves the sum as it is (it starts at +0 and so is
        // never -0).
        int dense = liveCols * 4 >= nc * 3;
        value = 0;
        for (int r = 0; r < nr; r++) {
            if (B[r] == 0) continue;
            const double *row = M + (size_t)r * nc;
            const int *col = s.liveCols;
            int y = 0;
#ifdef __SSE2__
            __m128d weight = _mm_set1_pd(B[r]);
#endif
            if (dense) {
#ifdef __SSE2__
                for (; y + 4 <= nc; y += 4) {
                    __m128d terms =
                        _mm_mul_pd(_mm_mul_pd(weight, _mm_loadu_pd(A + y)), _mm_loadu_pd(row + y));
                    __m128d next = _mm_mul_pd(_mm_mul_pd(weight, _mm_loadu_pd(A + y + 2)),
                                              _mm_loadu_pd(row + y + 2));
                    value += _mm_cvtsd_f64(terms);
                    value += _mm_cvtsd_f64(_mm_unpackhi_pd(terms, terms));
                    value += _mm_cvtsd_f64(next);
                    value += _mm_cvtsd_f64(_mm_unpackhi_pd(next, next));
                }
#endif
                for (; y < nc; y++)
                    value += B[r] * A[y] * row[y];
                continue;
            }
#ifdef __SSE2__
            for (; y + 4 <= liveCols; y += 4) {
                __m128d cells = _mm_loadh_pd(_mm_load_sd(row + col[y]), row + col[y + 1]);
                __m128d more = _mm_loadh_pd(_mm_load_sd(row + col[y + 2]), row + col[y + 3]);
                __m128d terms = _mm_mul_pd(_mm_mul_pd(weight, _mm_loadu_pd(liveWeight + y)), cells);
                __m128d next =
                    _mm_mul_pd(_mm_mul_pd(weight, _mm_loadu_pd(liveWeight + y + 2)), more);
                value += _mm_cvtsd_f64(terms);
                value += _mm_cvtsd_f64(_mm_unpackhi_pd(terms, terms));
                value += _mm_cvtsd_f64(next);
                value += _mm_cvtsd_f64(_mm_unpackhi_pd(next, next));
            }
            for (; y + 2 <= liveCols; y += 2) {
                __m128d cells = _mm_loadh_pd(_mm_load_sd(row + col[y]), row + col[y + 1]);
                __m128d terms = _mm_mul_pd(_mm_mul_pd(weight, _mm_loadu_pd(liveWeight + y)), cells);
                value += _mm_cvtsd_f64(terms);
                value += _mm_cvtsd_f64(_mm_unpackhi_pd(terms, terms));
            }
#endif
            for (; y < liveCols; y++)
                value += B[r] * liveWeight[y] * row[col[y]];
        }
        if (std::fabs(previous - value) < 1e-10) return value;
        previous = value;
        for (int c = 0; c < nc; c++)
            X[c] = A[c];
        for (int r = 0; r < nr; r++)
            Y[r] = B[r];
    }
    return value;
}
