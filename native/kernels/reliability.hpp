// Kernels of the reliability test: inductive Venn-ABERS probability intervals and the per-row outcomes of
// prediction intervals (conformal bounds, coverage, width). Plain C++ over buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltora {
namespace kernels {

// Venn-ABERS tables of a calibration set. With u_1 < ... < u_k its distinct scores (NaN, if any, sorts last
// and counts as one score, as numpy orders it), W_r the number of rows scoring at most u_r and P_r how many of
// them are positive (W_0 = P_0 = 0), the tables hold, for the position r = 0 ... k of an added row:
//   f1[r] = max(0, A(0), ..., A(min(r, k - 1))),  A(i) = min over j > i of (P_j + 1 - P_i) / (W_j + 1 - W_i)
//   f0[r] = min(1, B(r), ..., B(k)),             B(i) = max(0, max over j < i of (P_i - P_j) / (W_i + 1 - W_j))
// A and B are tangent slopes to lower convex hulls of the cumulative-sum diagram, found by binary search on a
// hull grown one point at a time with exact integer cross products: O(k log k) after an O(n log n) sort, and
// every quotient is the correctly rounded quotient of two exact integers, as a direct evaluation gives it.
struct VennAbers {
    std::vector<double> scores;  // u_1 ... u_k
    std::vector<double> f0, f1;  // k + 1 entries each; both [0] for an empty calibration set
};

// positive[i] != 0 marks calibration row i as positive.
VennAbers venn_abers(const double *score, const std::uint8_t *positive, std::size_t n);

// Each score s looks its ends up: p0 = f0[#{u <= s}], p1 = f1[#{u < s}] (numpy.searchsorted "right" and
// "left" over the distinct scores).
void venn_abers_lookup(const VennAbers &va, const double *s, std::size_t m, double *p0, double *p1);

// Conformity scores of calibration rows: max(qlow - r, r - qhigh) for the residual r and the learned low and
// high residual quantiles (NaN when either term is NaN).
void conformal_scores(const double *residual, const double *qlow, const double *qhigh, std::size_t n, double *out);

// Conformalised bounds around the predictions: low = pred + qlow - q, high = pred + qhigh + q.
void conformal_bounds(const double *pred, const double *qlow, const double *qhigh, double q, std::size_t n,
                      double *low, double *high);

// covered = (high - y >= 0) and (low - y <= 0), both ends inside and NaN never covered; width = |high - low|.
void interval_outcomes(const double *low, const double *high, const double *y, std::size_t n, bool *covered,
                       double *width);

}  // namespace kernels
}  // namespace veltora
