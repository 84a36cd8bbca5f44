// Moments of effect columns: each column is read where it lies (one array per feature, as the model handed
// it back), never stacked into a matrix first.
#pragma once

#include <cstdint>

namespace kernels {
namespace effect_stats {

// Mean and population variance (numpy's var, ddof=0) of each of k columns of n values; column c starts at
// cols[c]. Two passes per column (spread.hpp): a constant column gives exactly 0 and a column whose values sit
// far from zero loses no precision. n = 0 gives NaN.
void column_moments(const double *const *cols, int64_t k, int64_t n, double *mean, double *var);

// Over the rows: the variance of raw[i] - sum_c cols[c][i] (what the columns leave unexplained; a constant
// offset does not change it) and the variance of raw itself.
void residual_variance(const double *raw, const double *const *cols, int64_t k, int64_t n, double *var_left,
                       double *var_raw);

}  // namespace effect_stats
}  // namespace kernels
