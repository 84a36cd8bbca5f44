// Outlier-score kernels over row-major float64 matrices (no Python inside).
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltora {
namespace kernels {

// Cluster-based scores of n rows of Z (n x d) against k centres (k x d). A row whose cluster is large scores
// its Euclidean distance to its own centre; a row of a small cluster scores the distance to the nearest large
// centre. With `sizes` given, each score is multiplied by the size of the row's own cluster. Returns the
// position of the first row whose label lies outside [0, k), or n when all are valid; rows after it are not
// scored. A small-cluster row with no large centre at all scores NaN.
std::size_t cluster_distance_scores(const double *Z, std::size_t n, std::size_t d, const std::int64_t *labels,
                                    const double *centers, std::size_t k, const std::uint8_t *is_large,
                                    const std::int64_t *sizes, double *out);

// out[i] = sum over the first `k` columns j of Z (n x d) of Z[i, j]^2 * w[j]; a column with w[j] == 0 is
// left out entirely (so an infinite or NaN entry there does not reach the score).
void weighted_square_rowsums(const double *Z, std::size_t n, std::size_t d, const double *w, std::size_t k,
                             double *out);

}  // namespace kernels
}  // namespace veltora

namespace veltora {
namespace kernels {

// Population variance (divisor n) of each column of the row-major n x d matrix Z, two passes over the rows.
void column_variances(const double *Z, std::size_t n, std::size_t d, double *out);

}  // namespace kernels
}  // namespace veltora
