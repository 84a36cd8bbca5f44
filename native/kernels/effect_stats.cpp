#include "effect_stats.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace kernels {
namespace effect_stats {

namespace {

constexpr int kLanes = 8;  // independent sums: the adds pipeline instead of waiting on one another

double lane_sum(const double *x, int64_t n) {
    double acc[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0};
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
#pragma GCC unroll 8  // unrolled, the lanes live in registers (pairs of them in one vector)
        for (int l = 0; l < kLanes; ++l) acc[l] += x[i + l];
    double s = 0.0;
    for (; i < n; ++i) s += x[i];
    for (int l = 0; l < kLanes; ++l) s += acc[l];
    return s;
}

// One sweep over the values, shifted by the mean of the first few: sums of the shifted values and of their
// squares, in independent lanes. With the shift near the mean the two sums do not cancel, so the variance keeps
// its precision without a second sweep over memory.
void moments(const double *x, int64_t n, double *mean, double *var) {
    if (n <= 0) {
        *mean = *var = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const int64_t head = n < 1024 ? n : 1024;
    const double shift = lane_sum(x, head) / static_cast<double>(head);
    double s1[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0}, s2[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0};
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
#pragma GCC unroll 8
        for (int l = 0; l < kLanes; ++l) {
            const double d = x[i + l] - shift;
            s1[l] += d;
            s2[l] += d * d;
        }
    double a = 0.0, q = 0.0;
    for (; i < n; ++i) {
        const double d = x[i] - shift;
        a += d;
        q += d * d;
    }
    for (int l = 0; l < kLanes; ++l) a += s1[l], q += s2[l];
    const double nn = static_cast<double>(n), d = a / nn;
    *mean = shift + d;
    *var = q / nn - d * d;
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
