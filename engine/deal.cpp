// Deal evaluation: the deal, the payoff matrix of all 360 x 360 choice pairs
// and its reduction to one value by dominance and iterated best replies.
#include "engine/deal.h"
#include "engine/pegging.h"
#include "engine/scoring.h"
#include "engine/stepstate.h"
#include "engine/valuation.h"
#include "engine/memblocks.h"
#include <algorithm>
#include <cmath>
#include <cstring>

SolverWorkspace Workspace;
Card DealerCards[6];
Card PoneCards[6];
Card StarterCard;

double EvaluateDeal(int d, int p, const EstimateRecord *estimates, int t) {
    DeckRemaining = 52;
    for (int k = 0; k < 6; k++) {
        PoneCards[k] = DrawCard();
        DealerCards[k] = DrawCard();
    }
    StarterCard = DrawCard();
    double start = StepClockSeconds();
    int allEqual = FillPayoffMatrix(d, p, estimates, t);
    double filled = StepClockSeconds();
    FillSeconds += filled - start;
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
struct SolverScratch {
    double transposed[kChoices * kChoices];
    double sum[kChoices];
    double block[kChoices][4];
    int16_t order[kChoices];
    uint8_t removed[kChoices];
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
    for (; x + 4 <= n; x += 4)
        if (!((a[x] <= b[x]) & (a[x + 1] <= b[x + 1]) & (a[x + 2] <= b[x + 2]) &
              (a[x + 3] <= b[x + 3])))
            return 0;
    for (; x < n; x++)
        if (!(a[x] <= b[x])) return 0;
    return 1;
}

// Removes, from the last vector to the first, each of the n vectors (rows of
// A, length len) that lies below some other vector still present. Rounded
// sums are monotone, so a vector can only lie below one whose total and
// block sums are all at least its own: candidates are tried by falling
// total and screened by their block sums. Which candidate is found does not
// matter, only whether one exists. Compacts A; result the vectors left.
int RemoveDominated(double *A, int n, int len, SolverScratch &s) {
    int b1 = len / 4, b2 = len / 2, b3 = len - len / 4;
    for (int i = 0; i < n; i++) {
        const double *v = A + (size_t)i * len;
        double part[4] = {0, 0, 0, 0};
        for (int x = 0; x < b1; x++)
            part[0] += v[x];
        for (int x = b1; x < b2; x++)
            part[1] += v[x];
        for (int x = b2; x < b3; x++)
            part[2] += v[x];
        for (int x = b3; x < len; x++)
            part[3] += v[x];
        for (int b = 0; b < 4; b++)
            s.block[i][b] = part[b];
        s.sum[i] = part[0] + part[1] + part[2] + part[3];
        s.order[i] = (int16_t)i;
        s.removed[i] = 0;
    }
    std::sort(s.order, s.order + n, [&](int16_t a, int16_t b) {
        return s.sum[a] != s.sum[b] ? s.sum[a] > s.sum[b] : a < b;
    });
    for (int i = n - 1; i >= 0; i--) {
        const double *v = A + (size_t)i * len;
        const double *bi = s.block[i];
        for (int x = 0; x < n; x++) {
            int k = s.order[x];
            if (s.sum[k] < s.sum[i]) break;
            if (k == i || s.removed[k]) continue;
            const double *bk = s.block[k];
            if ((bk[0] < bi[0]) | (bk[1] < bi[1]) | (bk[2] < bi[2]) | (bk[3] < bi[3])) continue;
            if (Below(v, A + (size_t)k * len, len)) {
                s.removed[i] = 1;
                break;
            }
        }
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
} // namespace

double SolveMatrixGame(MatrixDesc m, SolverWorkspace *w) {
    int nr = m.rows, nc = m.rowLength;
    double *M = m.data;
    for (size_t k = 0; k < (size_t)nr * nc; k++)
        if (!(std::fabs(M[k]) <= 1e300)) return SolveDirect(m, w);
    if (!Scratch) Scratch = (SolverScratch *)AllocBlock(sizeof(SolverScratch));
    if (!Scratch || nr > kChoices || nc > kChoices) return SolveDirect(m, w);
    SolverScratch &s = *Scratch;
    double *T = s.transposed;

    // Dominance passes: rows on the matrix itself, columns on its negated
    // transpose (column k lies below column i exactly when -i lies below -k).
    for (;;) {
        int startRows = nr, startCols = nc;
        nr = RemoveDominated(M, nr, nc, s);
        for (int r = 0; r < nr; r++)
            for (int c = 0; c < nc; c++)
                T[(size_t)c * nr + r] = -M[(size_t)r * nc + c];
        int keptCols = RemoveDominated(T, nc, nr, s);
        if (keptCols != nc) {
            for (int c = 0; c < keptCols; c++)
                for (int r = 0; r < nr; r++)
                    M[(size_t)r * keptCols + c] = -T[(size_t)c * nr + r];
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
