/*
 * Scores the rows or columns of row-major double matrices with plain loops over caller-owned
 * buffers: distances to cluster centres, weighted sums of squares, variances. The public functions
 * are independent and keep no state between calls. Results go out through `out`, and only the
 * cluster scoring reports bad input, through its return value.
 */
#include "outlier.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace veltora {
namespace kernels {

namespace {
inline double squared_distance(const double *a, const double *b, std::size_t d) {
    double s = 0;
    for (std::size_t j = 0; j < d; ++j) {
        const double t = a[j] - b[j];
        s += t * t;
    }
    return s;
}
}  // namespace

std::size_t cluster_distance_scores(const double *Z, std::size_t n, std::size_t d, const std::int64_t *labels,
                                    const double *centers, std::size_t k, const std::uint8_t *is_large,
                                    const std::int64_t *sizes, double *out) {
    // Gathered once, so that each row of a small cluster scans just the large centres.
    std::vector<std::size_t> large;
    for (std::size_t c = 0; c < k; ++c)
        if (is_large[c]) large.push_back(c);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t c = labels[i];
        // Must come before the label indexes is_large, centers or sizes. On this exit out[i] and
        // the entries after it keep what the caller had there.
        if (c < 0 || static_cast<std::uint64_t>(c) >= k) return i;
        const double *row = Z + i * d;
        double s;
        if (is_large[c]) {
            s = std::sqrt(squared_distance(row, centers + static_cast<std::size_t>(c) * d, d));
        } else if (large.empty()) {
            s = std::numeric_limits<double>::quiet_NaN();
        } else {
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t c2 : large) {
                const double v = squared_distance(row, centers + c2 * d, d);
                // Squared distances rank the same as distances, so one root per row, after the
                // scan, is enough.
                if (v < best) best = v;
            }
            s = std::sqrt(best);
        }
        out[i] = sizes ? s * static_cast<double>(sizes[c]) : s;
    }
    return n;
}

void weighted_square_rowsums(const double *Z, std::size_t n, std::size_t d, const double *w, std::size_t k,
                             double *out) {
    // Keeps column indices inside the row when more weights than columns are given.
    if (k > d) k = d;
    // With w = {2, 0, 1} the row {1, inf, 3} scores 2 + 9 = 11.
    std::vector<std::size_t> used;
    for (std::size_t j = 0; j < k; ++j)
        if (w[j] != 0) used.push_back(j);
    for (std::size_t i = 0; i < n; ++i) {
        const double *row = Z + i * d;
        double s = 0;
        for (std::size_t j : used) s += row[j] * row[j] * w[j];
        out[i] = s;
    }
}

}  // namespace kernels
}  // namespace veltora

namespace veltora {
namespace kernels {

void column_variances(const double *Z, std::size_t n, std::size_t d, double *out) {
    std::vector<double> mean(d, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) mean[j] += Z[i * d + j];
    for (std::size_t j = 0; j < d; ++j) {
        mean[j] /= static_cast<double>(n);
        out[j] = 0.0;
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) {
            const double t = Z[i * d + j] - mean[j];
            out[j] += t * t;
        }
    // With n = 0 the means are 0/0, but no row reads them. The column {1, 3} has mean 2 and gives
    // (1 + 1) / 2 = 1.
    for (std::size_t j = 0; j < d; ++j) out[j] = n ? out[j] / static_cast<double>(n) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace kernels
}  // namespace veltora
