#include "validation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace veltora {
namespace kernels {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// numpy's linear interpolation between neighbouring order statistics (the form it uses above t = 0.5 keeps
// the result exact at the upper neighbour).
inline double lerp(double a, double b, double t) {
    const double d = b - a;
    return t >= 0.5 ? b - d * (1 - t) : a + d * t;
}

// The value at fractional position h of sorted values v (numpy.quantile's "linear" method).
inline double at_position(const std::vector<double> &v, double h) {
    const std::size_t n = v.size();
    if (h >= static_cast<double>(n - 1)) return v[n - 1];
    if (h <= 0) return v[0];
    const double lo = std::floor(h);
    const std::size_t i = static_cast<std::size_t>(lo);
    return lerp(v[i], v[i + 1], h - lo);
}

// splitmix64: seeds and a fast, well-mixed 64-bit stream.
struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(uniform() * static_cast<double>(n)); }
};

// Standard normal draws by the ziggurat method (Marsaglia and Tsang), 128 layers.
struct Ziggurat {
    std::uint32_t kn[128];
    double wn[128], fn[128];
    Ziggurat() {
        const double m1 = 2147483648.0, vn = 9.91256303526217e-3;
        double dn = 3.442619855899, tn = dn;
        const double q = vn / std::exp(-0.5 * dn * dn);
        kn[0] = static_cast<std::uint32_t>((dn / q) * m1);
        kn[1] = 0;
        wn[0] = q / m1;
        wn[127] = dn / m1;
        fn[0] = 1.0;
        fn[127] = std::exp(-0.5 * dn * dn);
        for (int i = 126; i >= 1; --i) {
            dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
            kn[i + 1] = static_cast<std::uint32_t>((dn / tn) * m1);
            tn = dn;
            fn[i] = std::exp(-0.5 * dn * dn);
            wn[i] = dn / m1;
        }
    }
    double draw(Rng &r) const {
        for (;;) {
            const std::int32_t hz = static_cast<std::int32_t>(r.next() >> 32);
            const int iz = hz & 127;
            const double x = hz * wn[iz];
            if (static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(hz))) < kn[iz]) return x;
            if (iz == 0) {  // the tail beyond r
                const double rr = 3.442619855899;
                double a, b;
                do {
                    a = -std::log(1.0 - r.uniform()) / rr;
                    b = -std::log(1.0 - r.uniform());
                } while (b + b < a * a);
                return hz > 0 ? rr + a : -rr - a;
            }
            if (fn[iz] + r.uniform() * (fn[iz - 1] - fn[iz]) < std::exp(-0.5 * x * x)) return x;
        }
    }
};

const Ziggurat &ziggurat() {
    static const Ziggurat z;
    return z;
}

}  // namespace

std::vector<double> sorted_finite(Column c) {
    std::vector<double> v;
    v.reserve(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
        const double x = c[i];
        if (std::isfinite(x)) v.push_back(x);
    }
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<double> quantile_edges(Column c, std::size_t bins) {
    std::vector<double> v;
    v.reserve(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
        const double x = c[i];
        if (std::isfinite(x)) v.push_back(x);
    }
    std::vector<double> out;
    if (v.empty() || bins == 0) return out;
    const std::size_t n = v.size();
    // Positions as numpy computes them: q = i * (1 / bins) (the last exactly 1), h = (n - 1) * q.
    const double step = 1.0 / static_cast<double>(bins);
    std::vector<double> pos(bins + 1);
    for (std::size_t i = 0; i <= bins; ++i) pos[i] = static_cast<double>(n - 1) * (i == bins ? 1.0 : i * step);
    // Select only the order statistics needed, left to right: each selection narrows the next one's range.
    std::vector<std::size_t> need;
    for (double h : pos) {
        const std::size_t lo = static_cast<std::size_t>(std::min(std::floor(h), static_cast<double>(n - 1)));
        need.push_back(lo);
        if (lo + 1 < n) need.push_back(lo + 1);
    }
    std::sort(need.begin(), need.end());
    need.erase(std::unique(need.begin(), need.end()), need.end());
    auto first = v.begin();
    for (std::size_t k : need) {
        std::nth_element(first, v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        first = v.begin() + static_cast<std::ptrdiff_t>(k) + 1;
    }
    out.reserve(bins + 1);
    for (double h : pos) {
        const double e = at_position(v, h);
        if (out.empty() || e != out.back()) out.push_back(e);
    }
    if (out.size() == 1) out.push_back(out[0]);
    return out;
}

std::vector<double> uniform_edges(Column c, std::size_t bins) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < c.n; ++i) {
        const double x = c[i];
        if (!std::isfinite(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    std::vector<double> out;
    if (lo > hi || bins == 0) return out;
    if (lo == hi) return {lo, hi};
    const double step = (hi - lo) / static_cast<double>(bins);
    for (std::size_t i = 0; i < bins; ++i) out.push_back(static_cast<double>(i) * step + lo);
    out.push_back(hi);
    return out;
}

void assign_bins(Column c, const double *edges, std::size_t ne, std::int64_t *out) {
    const double *inner = edges + 1;
    const std::size_t ni = ne >= 2 ? ne - 2 : 0;
    for (std::size_t i = 0; i < c.n; ++i) {
        const double x = c[i];
        out[i] = std::isnan(x) ? -1 : static_cast<std::int64_t>(std::upper_bound(inner, inner + ni, x) - inner);
    }
}

void bin_sums(const std::int64_t *bin, const double *v, const double *w, std::size_t n, std::size_t nb, double *sw,
              double *s1, double *s2) {
    std::fill(sw, sw + nb, 0.0);
    std::fill(s1, s1 + nb, 0.0);
    std::fill(s2, s2 + nb, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = bin[i];
        if (k < 0 || static_cast<std::size_t>(k) >= nb) continue;
        const double wi = w ? w[i] : 1.0, x = v[i];
        sw[k] += wi;
        s1[k] += wi * x;
        s2[k] += wi * x * x;
    }
}

void group_sums(const double *x, const double *y, const double *g, std::size_t n, double favorable, double *out) {
    double s[6] = {0, 0, 0, 0, 0, 0};
    const bool fav1 = favorable != 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double gi = g[i];
        if (gi == 0.0) continue;
        const double f = ((x[i] > 0.5) == fav1) ? 1.0 : 0.0;
        const double t = (y && y[i] != 0.0) ? 1.0 : 0.0;
        s[0] += gi;
        s[1] += gi * f;
        s[2] += gi * f * t;
        s[3] += gi * t;
        s[4] += gi * x[i];
    }
    // The spread in a second pass around the mean, free of the cancellation of sum x^2 - (sum x)^2 / n.
    const double mean = s[0] > 0 ? s[4] / s[0] : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double gi = g[i];
        if (gi == 0.0) continue;
        const double d = x[i] - mean;
        s[5] += gi * d * d;
    }
    std::copy(s, s + 6, out);
}

double weighted_ks(const double *x, const double *wa, const double *wb, std::size_t n) {
    std::vector<std::size_t> idx;
    idx.reserve(n);
    double ta = 0, tb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(x[i]) || (wa[i] == 0.0 && wb[i] == 0.0)) continue;
        idx.push_back(i);
        ta += wa[i];
        tb += wb[i];
    }
    if (ta <= 0 || tb <= 0) return kNaN;
    std::sort(idx.begin(), idx.end(), [x](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    double ca = 0, cb = 0, d = 0;
    for (std::size_t k = 0; k < idx.size();) {
        const double v = x[idx[k]];
        while (k < idx.size() && x[idx[k]] == v) {  // the distributions are compared after each distinct value
            ca += wa[idx[k]];
            cb += wb[idx[k]];
            ++k;
        }
        d = std::max(d, std::fabs(ca / ta - cb / tb));
    }
    return d;
}

void order_desc(const double *key, std::size_t n, std::int64_t *out) {
    std::iota(out, out + n, std::int64_t{0});
    std::stable_sort(out, out + n, [key](std::int64_t a, std::int64_t b) {
        const double ka = key[a], kb = key[b];
        if (std::isnan(kb)) return !std::isnan(ka);
        return ka > kb;
    });
}

void midrank_positions(Column c, const std::vector<double> &sorted, double *q) {
    const std::size_t m = sorted.size();
    for (std::size_t i = 0; i < c.n; ++i) {
        const double x = c[i];
        if (!std::isfinite(x) || m == 0) {
            q[i] = kNaN;
            continue;
        }
        if (m == 1) {
            q[i] = 0.0;
            continue;
        }
        const auto lo = std::lower_bound(sorted.begin(), sorted.end(), x) - sorted.begin();
        const auto hi = std::upper_bound(sorted.begin(), sorted.end(), x) - sorted.begin() - 1;
        q[i] = 0.5 * static_cast<double>(lo + hi);
    }
}

void perturb(double *X, const double *X0, std::size_t n, std::size_t p, const PerturbColumn *cols, std::size_t ncols,
             double level, std::uint64_t seed) {
    Rng rng(seed);
    const Ziggurat &z = ziggurat();
    const double prob = std::min(level, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        double *row = X + i * p;
        for (std::size_t k = 0; k < ncols; ++k) {
            const PerturbColumn &c = cols[k];
            double &x = row[c.col];
            switch (c.kind) {
                case 0: {
                    const double e = z.draw(rng);
                    if (!std::isnan(x)) x += c.scale * level * e;
                    break;
                }
                case 1: {
                    const double u = 2.0 * rng.uniform() - 1.0;
                    const double h = c.q[i];
                    if (std::isnan(h) || c.sorted->empty()) break;
                    const double top = static_cast<double>(c.sorted->size() - 1);
                    x = at_position(*c.sorted, std::min(top, std::max(0.0, h + level * u * top)));
                    break;
                }
                default: {
                    const double u = rng.uniform();
                    const std::size_t j = rng.below(n);
                    if (u < prob) x = X0[j * p + c.col];
                }
            }
        }
    }
}

}  // namespace kernels
}  // namespace veltora
