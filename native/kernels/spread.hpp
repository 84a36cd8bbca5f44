// The spread of a set of values: their mean, then the sum of squared deviations from it, in two passes. Both
// passes work on the values less the first one, so equal values give exactly 0 (the one-pass
// sum x^2 - (sum x)^2 / n leaves rounding noise of about sqrt(eps) x |mean| there, and can go negative), and
// values far from zero keep their precision. NaN among the values gives NaN.
//
// spread(x, n) reads a buffer; Running takes the values one at a time (Welford's update, also exactly 0 for
// equal values) where they arrive over repeats and are not kept.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace veltora {
namespace kernels {

struct Spread {
    double n = 0;
    double mean = std::numeric_limits<double>::quiet_NaN();
    double ss = std::numeric_limits<double>::quiet_NaN();  // sum of squared deviations from the mean

    // numpy's var and std with the same ddof; NaN when n - ddof <= 0.
    double var(double ddof = 0) const { return n - ddof > 0 ? ss / (n - ddof) : std::numeric_limits<double>::quiet_NaN(); }
    double sd(double ddof = 0) const { return std::sqrt(var(ddof)); }
};

// The values at(0), ..., at(n - 1); `at` is called twice per value. Eight independent sums per pass keep the
// adds pipelined on long columns.
template <class At> Spread spread(std::size_t n, At &&at) {
    Spread s;
    s.n = static_cast<double>(n);
    if (n == 0) return s;
    constexpr std::size_t L = 8;
    const double first = at(0), x0 = std::isfinite(first) ? first : 0.0;  // inf - inf would hide an infinite mean
    double acc[L] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + L <= n; i += L)
        for (std::size_t l = 0; l < L; ++l) acc[l] += at(i + l) - x0;
    double d = 0;
    for (; i < n; ++i) d += at(i) - x0;
    for (std::size_t l = 0; l < L; ++l) d += acc[l];
    const double m = d / s.n;  // the mean less x0
    double sq[L] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (i = 0; i + L <= n; i += L)
        for (std::size_t l = 0; l < L; ++l) {
            const double e = (at(i + l) - x0) - m;
            sq[l] += e * e;
        }
    double q = 0;
    for (; i < n; ++i) {
        const double e = (at(i) - x0) - m;
        q += e * e;
    }
    for (std::size_t l = 0; l < L; ++l) q += sq[l];
    s.mean = x0 + m;
    s.ss = q;
    return s;
}

inline Spread spread(const double *x, std::size_t n) {
    return spread(n, [x](std::size_t i) { return x[i]; });
}

class Running {
  public:
    void add(double x) {
        n_ += 1;
        const double d = x - mean_;
        mean_ += d / n_;
        m2_ += d * (x - mean_);
    }
    Spread result() const {
        Spread s;
        s.n = n_;
        if (n_ > 0) s.mean = mean_, s.ss = m2_;
        return s;
    }

  private:
    double n_ = 0, mean_ = 0, m2_ = 0;
};

}  // namespace kernels
}  // namespace veltora
