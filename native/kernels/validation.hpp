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
// The same for every column of a row-major n x p matrix (large matrices use up to four threads). A count past
// both a column's finite values and `exact_up_to` is capped there at its distinct values, one edge each: a larger
// count only adds edges between the same values, as many as it asks for.
std::vector<std::vector<double>> quantile_edges(const double *X, std::size_t n, std::size_t p, std::size_t bins,
                                                std::size_t exact_up_to = SIZE_MAX);

// bins + 1 equally spaced edges from the smallest to the largest finite value, as numpy.linspace spaces them.
std::vector<double> uniform_edges(Column c, std::size_t bins);
// Whether the column's finite range can be cut into `bins` equal-width bins whose edges are distinct numbers
// (a width below the spacing of doubles at the range's ends cannot be); the range itself in lo, hi.
bool uniform_edges_fit(Column c, std::size_t bins, double *lo, double *hi);

// Bin of each value against the inner edges edges[1..ne-1): the number of inner edges <= x (numpy.digitize
// with right=False), so values below the first edge fall in bin 0 and above the last in the last bin.
// NaN gets -1.
void assign_bins(Column c, const double *edges, std::size_t ne, std::int64_t *out);

// numpy's pairwise summation of n contiguous values: what numpy.sum and numpy.mean do for float64, so a mean
// built on it equals numpy's to the last bit.
double pairwise_sum(const double *a, std::size_t n);

// One column at a time of a row-major n x p matrix X replaced, in place, by the mean of the bin each row falls
// in. Bins are those of assign_bins over the edges (ne >= 2, increasing); a value that is not finite takes no
// bin and keeps its value. Rows are grouped by bin with a counting sort that keeps row order, and each bin's
// mean is the pairwise sum of its values in row order over their count: numpy.mean of them, to the last bit.
// The binned column's former values are kept and put back when the next column is binned (in the same pass
// over the rows), on restore() or on destruction.
class ColumnBinner {
  public:
    ColumnBinner(double *X, std::size_t n, std::size_t p);
    ~ColumnBinner();
    ColumnBinner(const ColumnBinner &) = delete;
    ColumnBinner &operator=(const ColumnBinner &) = delete;

    void bin(std::size_t col, const double *edges, std::size_t ne);
    void restore();
    // Of the last bin(): each row's bin (-1: none), and each bin's mean (NaN when empty) and size.
    const std::vector<std::int64_t> &bins() const { return bin_; }
    const std::vector<double> &means() const { return means_; }
    const std::vector<std::int64_t> &counts() const { return counts_; }

  private:
    double *X_;
    std::size_t n_, p_;
    std::ptrdiff_t col_ = -1;           // the column now holding bin means
    std::vector<double> saved_, next_;  // its former values; scratch for the next column's
    std::vector<double> grouped_, means_;
    std::vector<std::int64_t> bin_, counts_;
};

// Weighted sums per bin: sw[k] = sum w, s1[k] = sum w v, s2[k] = sum w v^2 over rows with bin k (rows with a
// negative bin are skipped; w may be null for unit weights). The outputs hold nb entries and are overwritten.
void bin_sums(const std::int64_t *bin, const double *v, const double *w, std::size_t n, std::size_t nb, double *sw,
              double *s1, double *s2);

// Rows grouped by bin, by counting sort: order[offsets[k] .. offsets[k+1]) are the rows of bin k, in row order.
// Rows whose bin is negative or >= nb are left out. offsets holds nb + 1 entries, order offsets[nb] of n.
void group_by_bin(const std::int64_t *bin, std::size_t n, std::size_t nb, std::int64_t *offsets, std::int64_t *order);

// The metrics scored per bin. Classification metrics take y as 1/0 for the positive class and p as the
// positive-class probability (AUC, LogLoss, Brier) or 1/0 for a predicted positive label (ACC, F1).
enum class Score { MSE, MAE, R2, AUC, ACC, F1, LogLoss, Brier };

// out[k] = the score over the rows of bin k (rows with a bin outside [0, nb) skipped), as scikit-learn's metrics
// give it: R2 is NaN below two rows, 1 or 0 for a constant target; AUC is NaN unless both classes occur; F1 is
// 0 without positives; LogLoss clips p to [1e-15, 1 - 1e-15]. NaN for a bin without rows or weight. AUC sorts
// each bin's rows (grouped by a counting sort); the other scores are per-bin sums of one pass.
void bin_scores(Score s, const double *y, const double *p, const double *w, const std::int64_t *bin, std::size_t n,
                std::size_t nb, double *out);

// Sums of a group given by weights g (0/1 masks or membership probabilities):
// [0] sum g, [1] sum g*F, [2] sum g*F*Y, [3] sum g*Y, [4] sum g*x, [5] sum g*(x - mean)^2
// where F is "x > 0.5 equals the favourable label (1 or 0)" and Y is "y is non-zero": y is the indicator of a
// favourable true outcome (may be null).
void group_sums(const double *x, const double *y, const double *g, std::size_t n, double favorable, double *out);

// group_sums for every bin at once: out[6 k .. 6 k + 6) are the sums of bin k (rows with a bin outside
// [0, nb) skipped).
void group_sums_by_bin(const double *x, const double *y, const double *g, const std::int64_t *bin, std::size_t n,
                       std::size_t nb, double favorable, double *out);

// A fairness metric from the group_sums of the protected part (p) and of the reference part (r):
// AIR (rate of favourable predictions), PR (precision) and RR (recall) as protected over reference ratios,
// SMD the standardised mean difference of the predictions (sign flipped when the favourable label is 0).
enum class Fairness { AIR, PR, RR, SMD };
double fairness_from_sums(Fairness f, const double *p, const double *r, bool favorable_one);

// sup |F_a - F_b| of the weighted empirical distributions of x under the weights wa and wb (NaN x skipped).
// With 0/1 weights this is the two-sample Kolmogorov-Smirnov statistic. NaN when a side has no weight.
double weighted_ks(const double *x, const double *wa, const double *wb, std::size_t n);

// Row positions ordered by key, largest first; equal keys keep their row order. NaN keys go last.
void order_desc(const double *key, std::size_t n, std::int64_t *out);

// Seeded perturbation of a row-major n x p matrix X0 into X (same shape; X0's rows are copied, then changed).
// For each row, in row order, and each listed column, in list order:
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
