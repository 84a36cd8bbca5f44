// Chart numerics over raw double buffers: value ranges, axis limits, display rounding, histograms and the
// stratified point sampler of scatter charts. No Python inside; callers release the GIL around them.
#pragma once

#include <cstdint>
#include <vector>

namespace veltora {
namespace kernels {

// Smallest and largest finite value of n values with element stride `stride`; n_finite == 0 when none.
struct FiniteRange {
    double lo = 0, hi = 0;
    int64_t n_finite = 0;
};
FiniteRange finite_range(const double *v, int64_t n, int64_t stride = 1);

// Axis limits of a value axis over [lo, hi] (n_finite values seen): 5% of the span beyond each end, the
// zero end kept at zero with `from_zero` (which also draws 0 into the range), then rounded outward to
// `decimals` places (decimals < 0: chosen from the span). With no finite value the range is (0, 1).
void axis_limits(const FiniteRange &r, bool from_zero, int decimals, double *lower, double *upper);

// Range of a numeric bar-position axis that holds every bar whole: bars are as wide as the least non-zero
// gap between positions (none for a single position), plus a tenth of the span (0.1 for a span of 0) on
// each side. False when a position is NaN or there is none.
bool bar_axis_range(const double *positions, int64_t n, double *lower, double *upper);

// Decimals that show the values without losing what matters: the fewest places (0..6) that keep every
// finite value, else enough to show three significant digits of their spread (at most 6).
int display_decimals(const double *v, int64_t n);

// Each finite, non-zero value rounded to `decimals` places, or more where a small value needs them to keep
// `decimals` significant digits (at most 15 places); zero and non-finite values are kept.
void round_for_display(const double *in, int64_t n, int decimals, double *out);

// Counts of n values over `bins` equal bins of [lo, hi] (the last bin closed); values outside the range and
// NaN are not counted. lo == hi is widened to [lo - 0.5, hi + 0.5] as edges() does.
void histogram(const double *v, int64_t n, int64_t bins, double lo, double hi, int64_t *counts);
void histogram_edges(int64_t bins, double lo, double hi, double *edges);

// Row positions (ascending) of at most m of n points: the smallest and largest x and y first (the chart keeps
// its extent), then points spread evenly over the cells of a b x b grid (b = bins, or less so that there are no
// more cells than points to keep) in the points' rank space: x
// ranks give the column, ranks of y within the column give the row (the conditional ranks of the Rosenblatt
// transform). Cells are visited round-robin, each round in a seeded random order, taking their points in a
// seeded random order; the result is deterministic for a seed. With `z` (3-D points), the smallest and largest
// z are kept first too; the grid stays over x and y.
std::vector<int64_t> stratified_sample(const double *x, const double *y, int64_t n, int64_t bins, int64_t m,
                                       uint64_t seed, const double *z = nullptr);

}  // namespace kernels
}  // namespace veltora
