// Deal evaluation: the deal, the payoff matrix of all 360 x 360 choice pairs
// and its reduction to one value by dominance and iterated best replies.
#include "engine/deal.h"
#include "engine/memblocks.h"
#include "engine/stepstate.h"
#include "engine/team.h"
#include <algorithm>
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
constexpr int kAboveListed = 8;
constexpr int kBlocks = 16; // block sums that screen the candidates

struct SolverScratch {
    double transposed[kChoices * kChoices];
    double sum[kChoices];
    alignas(16) float sortedBlock[kChoices][kBlocks]; // block sums by falling total
    double sortedSum[kChoices];
    float block[kChoices][kBlocks];
    int16_t order[kChoices];    // vectors by falling total
    int16_t position[kChoices]; // place of each vector in that order
    uint8_t removed[kChoices];
    uint8_t aboveEarlier[kChoices]; // by place: an earlier vector lies above it
    uint8_t aboveCount[kChoices];   // by place: later vectors above it, in above
    int16_t above[kChoices][kAboveListed];
    int16_t minRows[kChoices * kChoices];
    int16_t maxCols[kChoices * kChoices];
    int minStart[kChoices + 1];
    int maxStart[kChoices + 1];
    int16_t liveRows[kChoices];
    int16_t liveCols[kChoices];
    int cursor[kChoices];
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

// Whether some block sum of k is below the same block sum of i.
inline int BlockBelow(const float *k, const float *i) {
#ifdef __SSE2__
    __m128 below = _mm_cmplt_ps(_mm_load_ps(k), _mm_load_ps(i));
    for (int b = 4; b < kBlocks; b += 4)
        below = _mm_or_ps(below, _mm_cmplt_ps(_mm_load_ps(k + b), _mm_load_ps(i + b)));
    return _mm_movemask_ps(below);
#else
    int below = 0;
    for (int b = 0; b < kBlocks; b++)
        below |= k[b] < i[b];
    return below;
#endif
}

// One dominance pass over n vectors of length len, shared with the helper
// threads: block sums first, then for every vector the candidates that lie
// above it, sorted out afterwards in the order of the rules.
struct DominanceWork {
    double *A;
    int n, len;
    SolverScratch *s;
    int checkValues;
    uint8_t unusual[16]; // by chunk: a value not finite or beyond 1e300
};
constexpr int kTeamChunks = 16;

// Block b of a vector is its b-th stretch of elements (kBlocks stretches of
// near equal length), summed in order; the total is the sum of the blocks.
// Neighbouring elements belong to the same keep of the other side, so they
// tend to move together, which makes the blocks good screens.
void SumVectors(int chunk, void *context) {
    DominanceWork &w = *(DominanceWork *)context;
    SolverScratch &s = *w.s;
    for (int i = w.n * chunk / kTeamChunks; i < w.n * (chunk + 1) / kTeamChunks; i++) {
        const double *v = w.A + (size_t)i * w.len;
        // The blocks are summed side by side (each still in order), which
        // keeps the additions independent of each other.
        int start[kBlocks + 1];
        for (int b = 0; b <= kBlocks; b++)
            start[b] = w.len * b / kBlocks;
        int shortest = w.len / kBlocks;
        double part[kBlocks] = {};
        for (int x = 0; x < shortest; x++)
            for (int b = 0; b < kBlocks; b++)
                part[b] += v[start[b] + x];
        double total = 0;
        for (int b = 0; b < kBlocks; b++) {
            for (int x = start[b] + shortest; x < start[b + 1]; x++)
                part[b] += v[x];
            s.block[i][b] = (float)part[b];
            total += part[b];
        }
        s.sum[i] = total;
        if (!w.checkValues) continue;
        int unusual = 0;
        for (int x = 0; x < w.len; x++)
            unusual |= !(std::fabs(v[x]) <= 1e300);
        w.unusual[chunk] |= (uint8_t)unusual;
    }
}

// For the vectors at places [first, end) of the order by total: whether an
// earlier vector lies above each (always present when it is examined), else
// the later ones that do. Results are kept by place.
void FindAbove(int chunk, void *context) {
    DominanceWork &w = *(DominanceWork *)context;
    SolverScratch &s = *w.s;
    for (int at = w.n * chunk / kTeamChunks; at < w.n * (chunk + 1) / kTeamChunks; at++) {
        int i = s.order[at];
        const double *v = w.A + (size_t)i * w.len;
        int end = at + 1;
        while (end < w.n && s.sortedSum[end] >= s.sortedSum[at])
            end++;
        const float *bi = s.sortedBlock[at];
        int earlier = 0, later = 0;
        // Nearest totals first: an equal or nearly equal vector is the
        // likeliest to lie above.
        for (int x = end - 1; x >= 0; x--) {
            if (x == at || BlockBelow(s.sortedBlock[x], bi)) continue;
            int k = s.order[x];
            if (!Below(v, w.A + (size_t)k * w.len, w.len)) continue;
            if (k < i) {
                earlier = 1;
                break;
            }
            if (later == kAboveListed) {
                later = kAboveListed + 1; // too many to list: decided later
                break;
            }
            s.above[at][later++] = (int16_t)k;
        }
        s.aboveEarlier[at] = (uint8_t)earlier;
        s.aboveCount[at] = (uint8_t)later;
    }
}

// Removes, from the last vector to the first, each of the n vectors (rows of
// A, length len) that lies below some other vector still present. Rounding
// is monotone, so a vector can only lie below one whose total and whose
// block sums (rounded to float) are all at least its own, when every
// vector's sums are taken the same way: candidates
// are the vectors of larger or equal total, screened by their block sums.
// Which candidate is found does not matter, only whether one exists. The
// earlier vectors are all present when a vector is examined, so each vector
// is first checked on its own (on the helper threads too); only the later
// vectors above it wait for the removals in order. Compacts A; result the
// vectors left; with checkValues, -1 (A untouched) when some value is not
// finite or so large that the sums could overflow.
int RemoveDominated(double *A, int n, int len, SolverScratch &s, int checkValues) {
    DominanceWork w = {A, n, len, &s, checkValues, {}};
    int shared = n * len >= 4096; // worth waking the helpers
    if (shared)
        RunTeam(kTeamChunks, SumVectors, &w);
    else
        for (int c = 0; c < kTeamChunks; c++)
            SumVectors(c, &w);
    for (int c = 0; c < kTeamChunks; c++)
        if (w.unusual[c]) return -1;
    for (int i = 0; i < n; i++)
        s.order[i] = (int16_t)i;
    std::sort(s.order, s.order + n, [&](int16_t a, int16_t b) {
        return s.sum[a] != s.sum[b] ? s.sum[a] > s.sum[b] : a < b;
    });
    for (int x = 0; x < n; x++) {
        int i = s.order[x];
        s.position[i] = (int16_t)x;
        s.sortedSum[x] = s.sum[i];
        std::memcpy(s.sortedBlock[x], s.block[i], sizeof s.block[i]);
    }
    if (shared)
        RunTeam(kTeamChunks, FindAbove, &w);
    else
        for (int c = 0; c < kTeamChunks; c++)
            FindAbove(c, &w);
    for (int i = n - 1; i >= 0; i--) {
        int at = s.position[i];
        int gone = s.aboveEarlier[at];
        if (!gone && s.aboveCount[at] > kAboveListed) {
            // Too many to list: look again, skipping those already removed.
            const double *v = A + (size_t)i * len;
            for (int x = 0; x < n && !gone; x++) {
                int k = s.order[x];
                if (s.sortedSum[x] < s.sortedSum[at]) break;
                if (k == i || (k > i && s.removed[k]) ||
                    BlockBelow(s.sortedBlock[x], s.sortedBlock[at]))
                    continue;
                gone = Below(v, A + (size_t)k * len, len);
            }
        } else {
            for (int m = 0; m < s.aboveCount[at] && !gone; m++)
                gone = !s.removed[s.above[at][m]];
        }
        s.removed[i] = (uint8_t)gone;
    }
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

// Rows [first, end) of the result: to[c][r] = -from[r][c], in 8 x 8 tiles.
void TransposeChunk(int chunk, void *context) {
    const TransposeWork &w = *(const TransposeWork *)context;
    int first = w.cols * chunk / kTeamChunks, end = w.cols * (chunk + 1) / kTeamChunks;
    for (int c0 = first; c0 < end; c0 += 8)
        for (int r0 = 0; r0 < w.rows; r0 += 8)
            for (int c = c0; c < c0 + 8 && c < end; c++)
                for (int r = r0; r < r0 + 8 && r < w.rows; r++)
                    w.to[(size_t)c * w.rows + r] = -w.from[(size_t)r * w.cols + c];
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
    double *colMin = w->colMin, *colMinCount = w->colMinCount;
    double *rowMax = w->rowMax, *rowMaxCount = w->rowMaxCount;
    for (int c = 0; c < nc; c++) {
        X[c] = 1.0 / nc;
        colMin[c] = 1e30;
        colMinCount[c] = 0;
    }
    for (int r = 0; r < nr; r++) {
        Y[r] = 1.0 / nr;
        const double *row = M + (size_t)r * nc;
        double high = -1e30, count = 0;
        for (int c = 0; c < nc; c++) {
            double v = row[c];
            if (v > high) {
                high = v;
                count = 1;
            } else if (v == high) {
                count += 1;
            }
            if (v < colMin[c]) {
                colMin[c] = v;
                colMinCount[c] = 1;
            } else if (v == colMin[c]) {
                colMinCount[c] += 1;
            }
        }
        rowMax[r] = high;
        rowMaxCount[r] = count;
    }
    s.minStart[0] = s.maxStart[0] = 0;
    for (int c = 0; c < nc; c++)
        s.minStart[c + 1] = s.minStart[c] + (int)colMinCount[c];
    for (int r = 0; r < nr; r++)
        s.maxStart[r + 1] = s.maxStart[r] + (int)rowMaxCount[r];
    int *cursor = s.cursor;
    for (int c = 0; c < nc; c++)
        cursor[c] = s.minStart[c];
    for (int r = 0; r < nr; r++) {
        const double *row = M + (size_t)r * nc;
        int at = s.maxStart[r];
        for (int c = 0; c < nc; c++) {
            if (row[c] == rowMax[r]) s.maxCols[at++] = (int16_t)c;
            if (row[c] == colMin[c]) s.minRows[cursor[c]++] = (int16_t)r;
        }
    }
    double previous = 1e30, value = 0;
    for (int sweep = 0; sweep < 10; sweep++) {
        for (int c = 0; c < nc; c++)
            A[c] = 0;
        for (int r = 0; r < nr; r++)
            B[r] = 0;
        for (int c = 0; c < nc; c++) {
            if (X[c] == 0) continue;
            for (int k = s.minStart[c]; k < s.minStart[c + 1]; k++)
                B[s.minRows[k]] += X[c] / colMinCount[c];
        }
        for (int r = 0; r < nr; r++) {
            if (Y[r] == 0) continue;
            for (int k = s.maxStart[r]; k < s.maxStart[r + 1]; k++)
                A[s.maxCols[k]] += Y[r] / rowMaxCount[r];
        }
        int liveRows = 0, liveCols = 0;
        for (int r = 0; r < nr; r++)
            if (B[r] != 0) s.liveRows[liveRows++] = (int16_t)r;
        for (int c = 0; c < nc; c++)
            if (A[c] != 0) s.liveCols[liveCols++] = (int16_t)c;
        value = 0;
        for (int x = 0; x < liveRows; x++) {
            int r = s.liveRows[x];
            const double *row = M + (size_t)r * nc;
            for (int y = 0; y < liveCols; y++) {
                int c = s.liveCols[y];
                value += B[r] * A[c] * row[c];
            }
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
