#include "effect_stats.hpp"
#include "spread.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace kernels {
namespace effect_stats {

namespace {

// Mean and population variance of one column, in two passes (a one-pass variance leaves rounding noise
// where the column is constant, which would then take a share of a sum of nothing).
void moments(const double *x, int64_t n, double *mean, double *var) {
    const veltora::kernels::Spread s = veltora::kernels::spread(x, n > 0 ? static_cast<std::size_t>(n) : 0);
    *mean = s.mean;
    *var = s.var();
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
