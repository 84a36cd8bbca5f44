// Per-feature drift between two samples of numerical columns: population stability index over bins of the
// first sample and the two-sample Kolmogorov-Smirnov statistic, one feature per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltora {
namespace kernels {

// Sort ascending: LSD radix sort on the order-preserving bit pattern of the doubles (NaN must be gone).
// `tmp` holds n doubles of scratch.
void radix_sort(double *x, std::size_t n, double *tmp);

// numpy.linspace(start, stop, num) and numpy.quantile(sorted, numpy.linspace(0, 1, num)) ("linear"
// method), value for value.
std::vector<double> linspace(double start, double stop, std::size_t num);
std::vector<double> quantiles_of_sorted(const double *sorted, std::size_t n, std::size_t num);

struct DriftSample {
    const double *col = nullptr;     // the column
    const std::int64_t *rows = nullptr;  // row positions read from it; null: rows 0..n-1
    std::size_t n = 0;
};

struct DriftFeature {
    DriftSample s1, s2;
    bool quantile = false;   // PSI bins: equal counts of the first sample, else equal widths
    std::size_t bins = 10;
    std::size_t keep_sorted_up_to = 0;  // keep both sorted samples when neither is longer than this
    double eps = 1e-4;
    // Results: NaN when the first sample has no finite value.
    double psi = 0, ks = 0;
    std::size_t used1 = 0, used2 = 0;  // values after dropping NaN
    std::vector<double> sorted1, sorted2;
};

// A sort of n doubles in place, ascending (no NaN among them).
using SortFn = void (*)(double *x, std::size_t n);

// Fill the results of every feature, spreading the features over up to `threads` threads. Each sample is
// sorted by `sort` when given (a caller may hand in a faster, vectorised sort; it is called from the worker
// threads), else by radix_sort.
void drift_numeric(DriftFeature *features, std::size_t k, unsigned threads, SortFn sort = nullptr);

}  // namespace kernels
}  // namespace veltora
