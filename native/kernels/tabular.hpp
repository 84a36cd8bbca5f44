// Row gathering and distribution-distance kernels over plain buffers (no Python inside).
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltora {
namespace kernels {

// Copy the rows at positions idx[0..n) (all rows in order when idx is null) of p float64 columns into the
// row-major n x p block `out` (large copies use a few threads).
void gather_rows(const double *const *cols, std::size_t p, const std::int64_t *idx, std::size_t n, double *out);

// Count x into nb bins with sorted edges[0..nb]: values below edges[1] go to bin 0, values from edges[nb-1]
// on to bin nb-1. NaN is skipped. `counts` (nb entries) is overwritten. Returns the number counted.
std::size_t bin_counts(const double *x, std::size_t n, const double *edges, std::size_t nb, std::int64_t *counts);

// Population stability index between two count vectors, proportions floored at eps.
double psi_from_counts(const std::int64_t *c1, const std::int64_t *c2, std::size_t nb, double eps);

// Two-sample Kolmogorov-Smirnov statistic sup|F1 - F2| of two sorted samples without NaN, both non-empty.
double ks_sorted(const double *a, std::size_t n, const double *b, std::size_t m);

// Two-sample Kolmogorov-Smirnov statistic sup|F1 - F2|; NaN is dropped. The used sample sizes are
// written to n_used and m_used. Returns NaN when a sample is empty.
double ks_statistic(const double *x, std::size_t n, const double *y, std::size_t m, std::size_t *n_used,
                    std::size_t *m_used);

}  // namespace kernels
}  // namespace veltora
