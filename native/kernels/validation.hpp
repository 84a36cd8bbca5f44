// Kernels of the validation tests: bin edges, bin assignment and per-bin sums, group rates, weighted
// two-sample distance, worst-first ordering and seeded feature perturbation. Plain C++ over buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltora {
namespace kernels {

// A strided column: element i is data[i * stride].
struct Column {
    const double *data;
    std::size_t n;
    std::size_t stride;
    double operator[](std::size_t i) const { return data[i * stride]; }
};

// Finite values of a column, sorted ascending.
std::vector<double> sorted_finite(Column c);

// Edges at the quantiles 0, 1/bins, ..., 1 of the finite values, interpolated linearly between order
// statistics exactly as numpy.quantile does, equal edges merged. Empty when no value is finite; a constant
// column gives its value twice (one bin).
std::vector<double> quantile_edges(Column c, std::size_t bins);

// bins + 1 equally spaced edges from the smallest to the largest finite value, as numpy.linspace spaces them.
std::vector<double> uniform_edges(Column c, std::size_t bins);

// Bin of each value against the inner edges edges[1..ne-1): the number of inner edges <= x (numpy.digitize
// with right=False), so values below the first edge fall in bin 0 and above the last in the last bin.
// NaN gets -1.
void assign_bins(Column c, const double *edges, std::size_t ne, std::int64_t *out);

// Weighted sums per bin: sw[k] = sum w, s1[k] = sum w v, s2[k] = sum w v^2 over rows with bin k (rows with a
// negative bin are skipped; w may be null for unit weights). The outputs hold nb entries and are overwritten.
void bin_sums(const std::int64_t *bin, const double *v, const double *w, std::size_t n, std::size_t nb, double *sw,
              double *s1, double *s2);

// Sums of a group given by weights g (0/1 masks or membership probabilities):
// [0] sum g, [1] sum g*F, [2] sum g*F*Y, [3] sum g*Y, [4] sum g*x, [5] sum g*(x - mean)^2
// where F is "x > 0.5 equals the favourable label (1 or 0)" and Y is "y is non-zero": y is the indicator of a
// favourable true outcome (may be null).
void group_sums(const double *x, const double *y, const double *g, std::size_t n, double favorable, double *out);

// sup |F_a - F_b| of the weighted empirical distributions of x under the weights wa and wb (NaN x skipped).
// With 0/1 weights this is the two-sample Kolmogorov-Smirnov statistic. NaN when a side has no weight.
double weighted_ks(const double *x, const double *wa, const double *wb, std::size_t n);

// Row positions ordered by key, largest first; equal keys keep their row order. NaN keys go last.
void order_desc(const double *key, std::size_t n, std::int64_t *out);

// Seeded perturbation of a row-major n x p matrix X (a copy of X0, changed in place). For each row, in row
// order, and each listed column, in list order:
//  - kind 0 (numerical, "normal"): x += scale * level * z, z standard normal;
//  - kind 1 (numerical, "quantile"): the value's quantile (sorted holds the column's finite values sorted,
//    q each row's mid-rank position among them) moves by level * u, u uniform on [-1, 1], clipped to [0, 1],
//    and is mapped back through the sorted values;
//  - kind 2 (categorical): with probability min(level, 1) the value is replaced by that of a row drawn
//    uniformly from X0.
// NaN values stay NaN. The result depends only on the inputs and the seed.
struct PerturbColumn {
    std::size_t col;
    int kind;
    double scale;                      // kind 0
    const std::vector<double> *sorted; // kind 1
    const double *q;                   // kind 1: n mid-rank positions
};
void perturb(double *X, const double *X0, std::size_t n, std::size_t p, const PerturbColumn *cols, std::size_t ncols,
             double level, std::uint64_t seed);

// Mid-rank positions (0 .. m-1) of a column's values among its m sorted finite values (NaN for NaN).
void midrank_positions(Column c, const std::vector<double> &sorted, double *q);

}  // namespace kernels
}  // namespace veltora
