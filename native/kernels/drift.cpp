/*
 * Measures how far two samples of each numeric feature differ, as a psi from bin counts and a ks
 * from the sorted values. drift_numeric hands the features to workers; one_feature drops NaN,
 * sorts both samples, derives bin edges from the first and counts both against them. Sorting has
 * to come first, because the quantiles, the counts and the ks all read ordered data.
 */
#include "drift.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "parallel.hpp"
#include "tabular.hpp"

namespace veltora {
namespace kernels {

namespace {

// Order-preserving map of a double's bits to an unsigned key (negative numbers reversed).
inline std::uint64_t to_key(std::uint64_t u) { return u ^ ((u >> 63) ? ~std::uint64_t(0) : (std::uint64_t(1) << 63)); }
// In key form the top bit marks a non-negative number, so the test is the reverse of the one in
// to_key.
inline std::uint64_t from_key(std::uint64_t k) { return k ^ ((k >> 63) ? (std::uint64_t(1) << 63) : ~std::uint64_t(0)); }

constexpr int kBits = 11;
constexpr int kPasses = 6;  // 66 bits cover the 64
constexpr std::size_t kRadix = std::size_t(1) << kBits;

}  // namespace

// Radix sort from the lowest digit up, moving keys between x and tmp; tmp needs n entries once n
// reaches 256. Shorter input is compared as doubles, so NaN must be removed beforehand.
void radix_sort(double *x, std::size_t n, double *tmp) {
    if (n < 2) return;
    if (n < 256) {
        std::sort(x, x + n);
        return;
    }
    auto *a = reinterpret_cast<std::uint64_t *>(x);
    auto *b = reinterpret_cast<std::uint64_t *>(tmp);
    std::vector<std::size_t> hist(kPasses * kRadix, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t k;
        std::memcpy(&k, x + i, sizeof k);
        k = to_key(k);
        a[i] = k;
        // One read of the data fills the histograms of all passes; they stay valid because the
        // passes reorder keys without changing them.
        for (int p = 0; p < kPasses; ++p) ++hist[p * kRadix + ((k >> (p * kBits)) & (kRadix - 1))];
    }
    std::uint64_t *src = a, *dst = b;
    for (int p = 0; p < kPasses; ++p) {
        std::size_t *h = hist.data() + p * kRadix;
        const int shift = p * kBits;
        // A digit shared by every key leaves the order as it is.
        if (h[(src[0] >> shift) & (kRadix - 1)] == n) continue;
        std::size_t sum = 0;
        // Counts become the first output slot of each digit: 3, 0, 2 turn into 0, 3, 3.
        for (std::size_t d = 0; d < kRadix; ++d) {
            const std::size_t c = h[d];
            h[d] = sum;
            sum += c;
        }
        // Keys are taken in order, so ties keep the order that the lower digits gave them.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t k = src[i];
            dst[h[(k >> shift) & (kRadix - 1)]++] = k;
        }
        std::swap(src, dst);
    }
    // After an odd number of passes src is tmp, so decoding also brings the result back to x.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t u = from_key(src[i]);
        std::memcpy(a + i, &u, sizeof u);
    }
}

std::vector<double> linspace(double start, double stop, std::size_t num) {
    std::vector<double> y(num);
    if (num == 0) return y;
    const double div = num > 1 ? static_cast<double>(num - 1) : 1.0;
    const double delta = stop - start;
    const double step = delta / div;
    // Storing the product in a volatile rounds it to double before start is added, so the two
    // cannot be fused into one multiply-add with a different last bit.
    for (std::size_t k = 0; k < num; ++k) {
        // numpy: y * step + start, or (y / div) * delta + start when the step is zero
        volatile double v = step == 0 ? (static_cast<double>(k) / div) * delta : static_cast<double>(k) * step;
        y[k] = v + start;
    }
    if (num > 1) y[num - 1] = stop;
    return y;
}

// Needs n of at least 1, since n - 1 is unsigned. Sorted values 1, 2, 3, 10 with num = 3 put the
// middle quantile at position 1.5, so a = 2, b = 3, gamma = 0.5 and the result is 2.5.
std::vector<double> quantiles_of_sorted(const double *sorted, std::size_t n, std::size_t num) {
    std::vector<double> q = linspace(0.0, 1.0, num), out(num);
    for (std::size_t k = 0; k < num; ++k) {
        volatile double virt = static_cast<double>(n - 1) * q[k];
        double prev = std::floor(virt);
        const double gamma = virt - prev;
        if (prev < 0) prev = 0;
        std::size_t lo = static_cast<std::size_t>(prev);
        if (lo > n - 1) lo = n - 1;
        const std::size_t hi = std::min(lo + 1, n - 1);
        const double a = sorted[lo], b = sorted[hi];
        // numpy's _lerp: a + (b - a) * t, or b - (b - a) * (1 - t) from t = 0.5 on
        const double diff = b - a;
        volatile double r = gamma >= 0.5 ? b - diff * (1.0 - gamma) : a + diff * gamma;
        out[k] = r;
    }
    return out;
}

namespace {

void gather_non_nan(const DriftSample &s, std::vector<double> &out) {
    out.resize(s.n);
    std::size_t m = 0;
    if (s.rows) {
        // Each value is written but m moves on only past non-NaN ones, so the next value
        // overwrites a NaN without a branch.
        for (std::size_t i = 0; i < s.n; ++i) {
            const double v = s.col[s.rows[i]];
            out[m] = v;
            m += !std::isnan(v);
        }
    } else {
        for (std::size_t i = 0; i < s.n; ++i) {
            const double v = s.col[i];
            out[m] = v;
            m += !std::isnan(v);
        }
    }
    out.resize(m);
}

// Counts of sorted values in the bins of the sorted edges[0..nb]: below edges[1] in bin 0, from
// edges[nb-1] on in bin nb-1.
void sorted_counts(const std::vector<double> &v, const std::vector<double> &edges, std::size_t nb, std::int64_t *counts) {
    std::size_t below_prev = 0;
    for (std::size_t k = 0; k + 1 < nb; ++k) {
        // lower_bound puts a value equal to an inner edge in the bin above it. Edges 0, 1, 2 and
        // values -1, 0, 1, 2, 5 give counts 2 and 3.
        const std::size_t below = static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), edges[k + 1]) - v.begin());
        counts[k] = static_cast<std::int64_t>(below - below_prev);
        below_prev = below;
    }
    counts[nb - 1] = static_cast<std::int64_t>(v.size() - below_prev);
}

void one_feature(DriftFeature &f, std::vector<double> &a, std::vector<double> &b, std::vector<double> &tmp, SortFn sort) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    gather_non_nan(f.s1, a);
    gather_non_nan(f.s2, b);
    f.used1 = a.size();
    f.used2 = b.size();
    if (sort) {
        sort(a.data(), a.size());
        sort(b.data(), b.size());
    } else {
        tmp.resize(std::max(a.size(), b.size()));
        radix_sort(a.data(), a.size(), tmp.data());
        radix_sort(b.data(), b.size(), tmp.data());
    }
    // The bins come from the finite values of the first sample (infinities still count, in the end bins).
    const auto fin_lo = std::upper_bound(a.begin(), a.end(), -std::numeric_limits<double>::infinity());
    const auto fin_hi = std::lower_bound(fin_lo, a.end(), std::numeric_limits<double>::infinity());
    // Without a finite value in the first sample there are no edges to build. The used counts are
    // already set by now, while the sorted copies are left as they were.
    if (fin_lo == fin_hi) {
        f.psi = f.ks = nan;
        return;
    }
    std::vector<double> edges;
    if (f.quantile) {
        edges = quantiles_of_sorted(&*fin_lo, static_cast<std::size_t>(fin_hi - fin_lo), f.bins + 1);
        // Repeated values give equal quantiles, which would otherwise form bins of zero width.
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    } else {
        edges = linspace(*fin_lo, *(fin_hi - 1), f.bins + 1);
    }
    // When all edges merge into one, a single bin still takes every value.
    const std::size_t nb = std::max<std::size_t>(1, edges.size() - 1);
    std::vector<std::int64_t> c1(nb), c2(nb);
    sorted_counts(a, edges, nb, c1.data());
    sorted_counts(b, edges, nb, c2.data());
    f.psi = psi_from_counts(c1.data(), c2.data(), nb, f.eps);
    f.ks = b.empty() ? nan : ks_sorted(a.data(), a.size(), b.data(), b.size());
    if (std::max(a.size(), b.size()) <= f.keep_sorted_up_to) {
        f.sorted1 = a;
        f.sorted2 = b;
    }
}

}  // namespace

void drift_numeric(DriftFeature *features, std::size_t k, unsigned threads, SortFn sort) {
    // Scratch per worker, reused from one feature to the next.
    struct Scratch {
        std::vector<double> a, b, tmp;
    };
    // Indexed by the worker number w, so tasks running at the same time must have different
    // numbers, all below this size.
    std::vector<Scratch> scratch(task_workers(k, threads));
    for_each_task(k, threads, [&](std::size_t i, std::size_t w) {
        one_feature(features[i], scratch[w].a, scratch[w].b, scratch[w].tmp, sort);
    });
}

}  // namespace kernels
}  // namespace veltora
