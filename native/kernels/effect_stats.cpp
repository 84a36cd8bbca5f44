#include "effect_stats.hpp"

#include <cstddef>
#include <limits>
#include <vector>

namespace kernels {
namespace effect_stats {

namespace {

void moments(const double *x, int64_t n, double *mean, double *var) {
    if (n <= 0) {
        *mean = *var = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i) s += x[i];
    const double m = s / static_cast<double>(n);
    double ss = 0.0, c = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double d = x[i] - m;
        ss += d * d;
        c += d;
    }
    // The second term corrects the rounding left in the mean (corrected two-pass algorithm).
    *mean = m;
    *var = (ss - c * c / static_cast<double>(n)) / static_cast<double>(n);
    if (*var < 0.0) *var = 0.0;
}

}  // namespace

void column_moments(const double *const *cols, int64_t k, int64_t n, double *mean, double *var) {
    for (int64_t c = 0; c < k; ++c) moments(cols[c], n, mean + c, var + c);
}

void residual_variance(const double *raw, const double *const *cols, int64_t k, int64_t n, double *var_left,
                       double *var_raw) {
    double unused = 0.0;
    moments(raw, n, &unused, var_raw);
    if (n <= 0) {
        *var_left = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    // Row blocks keep the running residuals in cache while every column adds to them.
    constexpr int64_t kBlock = 4096;
    std::vector<double> left(static_cast<std::size_t>(n));
    for (int64_t lo = 0; lo < n; lo += kBlock) {
        const int64_t hi = lo + kBlock < n ? lo + kBlock : n;
        for (int64_t i = lo; i < hi; ++i) left[i] = raw[i];
        for (int64_t c = 0; c < k; ++c) {
            const double *x = cols[c];
            for (int64_t i = lo; i < hi; ++i) left[i] -= x[i];
        }
    }
    moments(left.data(), n, &unused, var_left);
}

}  // namespace effect_stats
}  // namespace kernels
