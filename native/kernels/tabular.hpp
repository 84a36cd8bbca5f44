// Row gathering and distribution-distance kernels over plain buffers (no Python inside).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace veltora {
namespace kernels {

// A contiguous numeric column of any of the usual machine types, read as float64 (as numpy's astype would).
enum class ColumnKind : unsigned char { F64, F32, I64, I32, I16, I8, U64, U32, U16, U8, Bool };
struct TypedColumn {
    const void *data;
    ColumnKind kind;
};

// Copy the rows at positions idx[0..n) (all rows in order when idx is null) of p columns into the row-major
// n x p float64 block `out`; a large block on up to `threads` threads (at most four, one per 2^20 cells).
void gather_rows(const TypedColumn *cols, std::size_t p, const std::int64_t *idx, std::size_t n, double *out,
                 unsigned threads = 1);

// Copy columns pos[0..k) of the row-major n x w block `src` into the columns out[0..k) (n values each), one pass
// over the rows (a large block in parts on a few threads). gaps[c] (k entries, overwritten) tells whether column pos[c] holds a NaN. Every pos[c] must lie
// in [0, w).
void pick_columns(const double *src, std::size_t n, std::size_t w, const std::int64_t *pos, std::size_t k,
                  double *const *out, bool *gaps);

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

// Number of distinct values in x[0..n), counting stopped once it exceeds `limit` (so at most limit + 1). NaN is
// not a value and 0.0 equals -0.0, as pandas' nunique counts them. Meant for small limits: a linear scan.
template <class T> std::size_t distinct_upto(const T *x, std::size_t n, std::size_t limit) {
    T seen[16];
    std::size_t k = 0;
    if (limit + 1 > 16) limit = 15;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = x[i];
        if constexpr (std::is_floating_point<T>::value)
            if (std::isnan(v)) continue;
        bool found = false;
        for (std::size_t j = 0; j < k && !found; ++j) found = seen[j] == v;
        if (found) continue;
        seen[k++] = v;
        if (k > limit) break;
    }
    return k;
}

}  // namespace kernels
}  // namespace veltora
