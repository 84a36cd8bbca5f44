/*
 * Computes the numeric steps of model validation over plain double buffers: bin edges, bin
 * assignment, per-bin scores and group sums, distribution distances, orderings and random
 * perturbation of a row-major matrix. Edges come from quantiles or equal widths, and bin indices
 * derived from edges feed the per-bin routines, which skip a negative index. ColumnBinner instead
 * edits the caller's matrix in place, one column at a time, and keeps the original values so that
 * the next call or its destructor can put them back. For perturbation, midrank_positions turns
 * values into positions among sorted values, which perturb shifts and maps back to values. NaN is
 * the usual answer where a figure is undefined, such as an empty bin or a group without weight.
 */
#include "validation.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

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
    // v must not be empty, since n - 1 would wrap around. With v = {10, 20, 40} and h = 1.25, i is
    // 1 and the result lies a quarter of the way from 20 to 40, which is 25.
    const std::size_t n = v.size();
    // Positions at or past the last index end here, so the read of v[i + 1] below stays in range.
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
        // The state advances by a fixed odd step and wraps modulo 2^64, which is well defined for
        // unsigned integers. The lines below only scramble a copy, so the whole stream follows
        // from the seed.
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The shift keeps the top 53 bits, as many as a double holds exactly, so the scaled result
    // cannot round up to 1.
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    // Since uniform() stays below 1, the index stays below n for any positive n; n = 0 gives 0,
    // which is not a valid index.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(uniform() * static_cast<double>(n)); }
};

// Standard normal draws by the ziggurat method (Marsaglia and Tsang), 128 layers.
struct Ziggurat {
    std::uint32_t kn[128];
    double wn[128], fn[128];
    // Fills the tables from the outermost layer inwards: wn scales a random integer to a candidate
    // x, kn is the integer bound below which that candidate is accepted at once, and fn is the
    // unnormalised density exp(-x^2/2) at the layer's edge.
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
            // Each new edge is computed from the previous one, so the loop must run downwards. tn
            // still holds the previous edge when kn[i + 1] is set and is updated only afterwards.
            dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
            kn[i + 1] = static_cast<std::uint32_t>((dn / tn) * m1);
            tn = dn;
            fn[i] = std::exp(-0.5 * dn * dn);
            wn[i] = dn / m1;
        }
    }
    // Takes a varying number of values from r, because rejected candidates start again. Results
    // are therefore reproducible only if the generator's state and the order of calls are the
    // same.
    double draw(Rng &r) const {
        for (;;) {
            // One 32-bit draw serves twice: its low seven bits choose the layer, and the whole
            // signed value gives the sign and size of x.
            const std::int32_t hz = static_cast<std::int32_t>(r.next() >> 32);
            const int iz = hz & 127;
            const double x = hz * wn[iz];
            // Widening to 64 bits first matters because the magnitude of the smallest 32-bit
            // integer does not fit in 32 bits. Most draws end here, without an exponential.
            if (static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(hz))) < kn[iz]) return x;
            if (iz == 0) {  // the tail beyond r
                const double rr = 3.442619855899;
                double a, b;
                do {
                    // uniform() can return 0 but not 1, so the argument of the logarithm lies in
                    // (0, 1] and the result is finite.
                    a = -std::log(1.0 - r.uniform()) / rr;
                    b = -std::log(1.0 - r.uniform());
                } while (b + b < a * a);
                return hz > 0 ? rr + a : -rr - a;
            }
            // Layer 0 has already returned or been accepted above, so iz - 1 is a valid index. A
            // random height between the layer's two densities is accepted if it falls under the
            // curve.
            if (fn[iz] + r.uniform() * (fn[iz - 1] - fn[iz]) < std::exp(-0.5 * x * x)) return x;
        }
    }
};

// The tables are built on first use; C++ makes the initialisation of a local static happen once
// even with concurrent callers, and afterwards they are only read.
const Ziggurat &ziggurat() {
    static const Ziggurat z;
    return z;
}

}  // namespace

// Infinities are dropped along with NaN, so the result can be shorter than the column, or empty.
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

namespace {

// Put the order statistics at the sorted positions need[lo..hi) in place within v[first..last): select the
// middle one, then each side on its own half, so every level of the recursion passes over the values once.
void multiselect(std::vector<double> &v, std::size_t first, std::size_t last, const std::vector<std::size_t> &need,
                 std::size_t lo, std::size_t hi) {
    // need must be strictly ascending with its entries inside [first, last). An empty list of
    // positions or an empty segment ends the recursion.
    if (lo >= hi || first >= last) return;
    const std::size_t mid = lo + (hi - lo) / 2, k = need[mid];
    // Afterwards nothing before k exceeds v[k] and nothing after it is smaller. The two sides can
    // then be handled separately, and v[k] is not moved again.
    std::nth_element(v.begin() + static_cast<std::ptrdiff_t>(first), v.begin() + static_cast<std::ptrdiff_t>(k),
                     v.begin() + static_cast<std::ptrdiff_t>(last));
    multiselect(v, first, k, need, lo, mid);
    multiselect(v, k + 1, last, need, mid + 1, hi);
}

// Reorders v instead of sorting it fully. For v = {4, 1, 3, 2} and two bins the positions are 0,
// 1.5 and 3, the selected indices 0, 1 and 3, and the edges 1, 2.5 and 4.
std::vector<double> edges_of_finite(std::vector<double> &v, std::size_t bins) {
    std::vector<double> out;
    if (v.empty() || bins == 0) return out;
    const std::size_t n = v.size();
    // Positions as numpy computes them: q = i * (1 / bins) (the last exactly 1), h = (n - 1) * q.
    const double step = 1.0 / static_cast<double>(bins);
    std::vector<double> pos(bins + 1);
    // bins * step may round to slightly less or more than 1, so the last position is set
    // explicitly and the last edge is exactly the maximum.
    for (std::size_t i = 0; i <= bins; ++i) pos[i] = static_cast<double>(n - 1) * (i == bins ? 1.0 : i * step);
    std::vector<std::size_t> need;
    for (double h : pos) need.push_back(static_cast<std::size_t>(std::min(std::floor(h), static_cast<double>(n - 1))));
    // Several positions share a floor when there are more bins than gaps between values.
    // multiselect needs distinct indices, as it excludes each selected one from both sides.
    need.erase(std::unique(need.begin(), need.end()), need.end());  // already ascending
    multiselect(v, 0, n, need, 0, need.size());
    // The upper neighbour of each selected statistic is the smallest value between it and the next selected
    // one: the selection left every value in its segment.
    std::vector<double> upper(need.size());
    for (std::size_t i = 0; i < need.size(); ++i) {
        // The range covers the values from just after this statistic up to the next selected one.
        // If it is empty, the next selected statistic is itself the neighbour, or this is the last
        // value and has none.
        const std::size_t a = need[i] + 1, b = i + 1 < need.size() ? need[i + 1] : n;
        upper[i] = a < b ? *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(a), v.begin() + static_cast<std::ptrdiff_t>(b))
                         : (a < n ? v[a] : v[n - 1]);
    }
    out.reserve(bins + 1);
    for (double h : pos) {
        const std::size_t lo = static_cast<std::size_t>(std::min(std::floor(h), static_cast<double>(n - 1)));
        // lo is computed by the same expression that filled need, so the search finds an exact
        // match and i also indexes upper.
        const std::size_t i = static_cast<std::size_t>(std::lower_bound(need.begin(), need.end(), lo) - need.begin());
        const double e = (h >= static_cast<double>(n - 1)) ? v[n - 1] : lerp(v[lo], upper[i], h - static_cast<double>(lo));
        // Equal neighbouring edges are merged, so tied data can yield fewer bins than requested.
        if (out.empty() || e != out.back()) out.push_back(e);
    }
    // A constant column would leave a single edge; repeating it gives the two edges that delimit
    // one bin.
    if (out.size() == 1) out.push_back(out[0]);
    return out;
}

}  // namespace

// Selection reorders its input, so it runs on a copy of the finite values; without any, the result
// is empty.
std::vector<double> quantile_edges(Column c, std::size_t bins) {
    std::vector<double> v;
    v.reserve(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
        const double x = c[i];
        if (std::isfinite(x)) v.push_back(x);
    }
    return edges_of_finite(v, bins);
}

// The bin count of quantile_edges for the finite values v (sorted when the count is capped).
static std::size_t capped_bins(std::vector<double> &v, std::size_t bins, std::size_t exact_up_to) {
    // The cap applies only when bins exceeds both the number of values and exact_up_to. For v =
    // {3, 1, 1, 2}, bins = 10 and exact_up_to = 5, v becomes {1, 2, 3} and two bins are returned,
    // giving edges at the distinct values.
    if (bins <= std::max(v.size(), exact_up_to) || v.empty()) return bins;
    std::sort(v.begin(), v.end());
    const std::size_t distinct = static_cast<std::size_t>(std::unique(v.begin(), v.end()) - v.begin());
    v.resize(distinct);
    // A single distinct value would give zero bins, which edges_of_finite answers with no edges at
    // all; the floor of 1 keeps the pair of equal edges.
    return std::max<std::size_t>(distinct - 1, 1);
}

std::vector<std::vector<double>> quantile_edges(const double *X, std::size_t n, std::size_t p, std::size_t bins,
                                                std::size_t exact_up_to) {
    std::vector<std::vector<double>> out(p);
    // Columns are taken a pair at a time: one pass over the rows copies both out of the row-major matrix.
    // Pairs go to a few threads (the selection, not the memory, is the cost); each thread owns its buffers.
    constexpr std::size_t kChunk = 2;
    const std::size_t chunks = (p + kChunk - 1) / kChunk;
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    // Allows one worker per 2,000,000 cells, at least one if there are columns, and at most four.
    // With 1,000,000 rows and 9 columns there are 5 chunks and the cell limit is 4, so up to four
    // workers run.
    const std::size_t workers = std::min({chunks, hw, std::size_t{4}, std::max<std::size_t>(1, n * p / 2000000)});
    std::vector<std::vector<double>> cols(workers * kChunk);  // each worker's buffers
    for_each_task(chunks, static_cast<unsigned>(workers), [&](std::size_t c, std::size_t w) {
        std::vector<double> *own = cols.data() + w * kChunk;
        // With an odd number of columns the last chunk holds just one: p = 5 makes three chunks,
        // the last with c0 = 4 and m = 1.
        const std::size_t c0 = c * kChunk, m = std::min(kChunk, p - c0);
        for (std::size_t k = 0; k < m; ++k) {
            // Clearing keeps the capacity, so a worker's later chunks reuse its memory.
            own[k].clear();
            own[k].reserve(n);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double *row = X + i * p + c0;
            for (std::size_t k = 0; k < m; ++k)
                if (std::isfinite(row[k])) own[k].push_back(row[k]);
        }
        // capped_bins finishes before edges_of_finite starts reading, and both work on the same
        // vector by reference, so the edges are taken from the reduced values. Each chunk writes
        // its own entries of out, so no lock is needed.
        for (std::size_t k = 0; k < m; ++k) out[c0 + k] = edges_of_finite(own[k], capped_bins(own[k], bins, exact_up_to));
    });
    return out;
}

namespace {
// Without a finite value, lo stays at +infinity and hi at -infinity; callers recognise the empty
// case by lo > hi.
void finite_range(Column c, double *lo, double *hi) {
    *lo = std::numeric_limits<double>::infinity();
    *hi = -*lo;
    for (std::size_t i = 0; i < c.n; ++i) {
        const double x = c[i];
        if (!std::isfinite(x)) continue;
        *lo = std::min(*lo, x);
        *hi = std::max(*hi, x);
    }
}
}  // namespace

// Tells whether equal-width edges stay distinguishable in double precision. From 1e16 to 1e16 + 4
// with four bins the step is 1 while the threshold is about 8.9, so the answer is false. lo and hi
// are written in either case.
bool uniform_edges_fit(Column c, std::size_t bins, double *lo, double *hi) {
    finite_range(c, lo, hi);
    // The negated comparison covers both a constant column and one without finite values, where
    // there are no steps to tell apart.
    if (!(*lo < *hi) || bins <= 1) return true;
    const double step = (*hi - *lo) / static_cast<double>(bins);
    return step > 4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(*lo), std::fabs(*hi));
}

std::vector<double> uniform_edges(Column c, std::size_t bins) {
    double lo, hi;
    finite_range(c, &lo, &hi);
    std::vector<double> out;
    if (lo > hi || bins == 0) return out;
    if (lo == hi) return {lo, hi};
    const double step = (hi - lo) / static_cast<double>(bins);
    out.reserve(bins + 1);
    for (std::size_t i = 0; i < bins; ++i) out.push_back(static_cast<double>(i) * step + lo);
    // The maximum is appended as it is, not computed from step, so rounding cannot leave it
    // outside the last edge. For the range 2 to 10 and four bins the edges are 2, 4, 6, 8, 10.
    out.push_back(hi);
    return out;
}

// Searches the inner edges only, so values outside the outer edges fall into the first or last
// bin, infinities included. With edges 0, 1, 2, 3, the value -5 gets bin 0, 1 gets bin 1 and 9
// gets bin 2: a value on an inner edge belongs to the bin above it.
void assign_bins(Column c, const double *edges, std::size_t ne, std::int64_t *out) {
    const double *inner = edges + 1;
    const std::size_t ni = ne >= 2 ? ne - 2 : 0;
    for (std::size_t i = 0; i < c.n; ++i) {
        const double x = c[i];
        out[i] = std::isnan(x) ? -1 : static_cast<std::int64_t>(std::upper_bound(inner, inner + ni, x) - inner);
    }
}

// Summing halves separately makes rounding error grow far more slowly than in a running total. The
// order of additions determines the last bits of the result, so changing the block sizes or the
// grouping can change figures slightly.
double pairwise_sum(const double *a, std::size_t n) {
    if (n < 8) {
        double r = 0.0;
        for (std::size_t i = 0; i < n; ++i) r += a[i];
        return r;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t n2 = n / 2;
    // The left part is cut to a multiple of eight so that its blocks have no remainder: n = 200
    // splits into 96 and 104.
    n2 -= n2 % 8;
    return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

namespace {

// The number of the m sorted values a[0..m) that are <= x (std::upper_bound), without data-dependent branches.
inline std::int64_t count_at_most(const double *a, std::size_t m, double x) {
    if (m == 0) return 0;
    const double *base = a;
    while (m > 1) {
        const std::size_t half = m / 2;
        // Values before base are known to be at most x, and the answer lies within the m values
        // from base on. For {1, 2, 3} and x = 2, base moves to index 1, stays there, and the final
        // comparison gives 2.
        base = base[half] <= x ? base + half : base;
        m -= half;
    }
    return (base - a) + (*base <= x);
}

}  // namespace

// X is borrowed and modified, so it must outlive this object, whose destructor may still write to
// it. The row buffers are allocated once and reused for each column.
ColumnBinner::ColumnBinner(double *X, std::size_t n, std::size_t p)
    : X_(X), n_(n), p_(p), saved_(n), next_(n), grouped_(n), bin_(n) {}

ColumnBinner::~ColumnBinner() { restore(); }

// Replaces the finite values of column col in X by the means of their bins; NaN and infinities
// stay as they are and get bin -1. Fewer than two edges mean no bins, so the column is kept aside
// but not changed.
void ColumnBinner::bin(std::size_t col, const double *edges, std::size_t ne) {
    const std::size_t nb = ne >= 2 ? ne - 1 : 0, ni = nb ? nb - 1 : 0, n = n_, p = p_;
    const double *inner = edges + 1;
    double *X = X_;
    const std::ptrdiff_t prev = col_;
    counts_.assign(nb, 0);
    means_.assign(nb, kNaN);
    // One strided pass: put the previous column back, keep this one aside, find each row's bin.
    for (std::size_t i = 0; i < n; ++i) {
        double *row = X + i * p;
        // The old column must be restored before row[col] is read: if the same column is binned
        // twice in a row, the second call then sees the original values, not the means.
        if (prev >= 0) row[prev] = saved_[i];
        const double x = row[col];
        next_[i] = x;
        const std::int64_t k = nb && std::isfinite(x) ? count_at_most(inner, ni, x) : -1;
        bin_[i] = k;
        if (k >= 0) ++counts_[static_cast<std::size_t>(k)];
    }
    // saved_ now holds the originals of the new column, which is what restore() and the next call
    // rely on together with col_.
    saved_.swap(next_);
    col_ = static_cast<std::ptrdiff_t>(col);
    // Counting sort of the values by bin, row order kept, then each bin's mean.
    std::vector<std::size_t> start(nb + 1, 0), at(nb, 0);
    for (std::size_t k = 0; k < nb; ++k) {
        at[k] = start[k];
        start[k + 1] = start[k] + static_cast<std::size_t>(counts_[k]);
    }
    // at is the moving write position of each bin, while start stays fixed for the sums below.
    // Values 5, 3, 7 in bins 1, 0, 1 are grouped as 3, 5, 7 with starts 0 and 1, giving means 3
    // and 6.
    for (std::size_t i = 0; i < n; ++i)
        if (bin_[i] >= 0) grouped_[at[static_cast<std::size_t>(bin_[i])]++] = saved_[i];
    for (std::size_t k = 0; k < nb; ++k)
        if (counts_[k]) means_[k] = pairwise_sum(grouped_.data() + start[k], static_cast<std::size_t>(counts_[k])) / static_cast<double>(counts_[k]);
    for (std::size_t i = 0; i < n; ++i)
        if (bin_[i] >= 0) X[i * p + col] = means_[static_cast<std::size_t>(bin_[i])];
}

// Resetting col_ makes a second call do nothing, so an explicit restore followed by the destructor
// is fine.
void ColumnBinner::restore() {
    if (col_ < 0) return;
    const std::size_t c = static_cast<std::size_t>(col_);
    for (std::size_t i = 0; i < n_; ++i) X_[i * p_ + c] = saved_[i];
    col_ = -1;
}

// Accumulates weight, weighted sum and weighted sum of squares per bin; a null w counts each row
// as 1. A value 3 with weight 2 adds 2, 6 and 18.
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

// The six outputs are, in order: total weight, favourable weight, weight both favourable and
// positive in y, positive weight, weighted sum of x, and weighted squared deviation from the mean.
// Without y the third and fourth stay 0.
void group_sums(const double *x, const double *y, const double *g, std::size_t n, double favorable, double *out) {
    double s[6] = {0, 0, 0, 0, 0, 0};
    const bool fav1 = favorable != 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double gi = g[i];
        // Skipping is more than a shortcut: a NaN in x times a zero weight would still be NaN and
        // spoil the sums.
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

// Counts are stored one slot late so that the running sum turns them into start offsets. Bins {1,
// 0, -1, 1} with nb = 2 give offsets {0, 1, 3} and order {1, 0, 3}; entries of order past
// offsets[nb] are not written.
void group_by_bin(const std::int64_t *bin, std::size_t n, std::size_t nb, std::int64_t *offsets, std::int64_t *order) {
    std::fill(offsets, offsets + nb + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = bin[i];
        if (k >= 0 && static_cast<std::size_t>(k) < nb) ++offsets[k + 1];
    }
    for (std::size_t k = 0; k < nb; ++k) offsets[k + 1] += offsets[k];
    std::vector<std::int64_t> next(offsets, offsets + nb);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = bin[i];
        if (k >= 0 && static_cast<std::size_t>(k) < nb) order[next[k]++] = static_cast<std::int64_t>(i);
    }
}

namespace {

struct Scored {
    double p, y, w;
};

// The trapezoid area under the weighted ROC curve of rows sorted by score, highest first, one step per
// distinct score; NaN unless both classes carry weight.
double auc_sorted(const Scored *r, std::size_t m) {
    double tp = 0, fp = 0, area = 0;
    std::size_t j = 0;
    while (j < m) {
        const double v = r[j].p;
        double dtp = 0, dfp = 0;
        for (; j < m && r[j].p == v; ++j) (r[j].y != 0 ? dtp : dfp) += r[j].w;
        // Tied rows move the curve along one sloped segment, so a tied pair of opposite classes
        // counts half. With unit weights, positives at 0.9 and 0.5 and negatives at 0.5 and 0.1
        // add 1.5 and then 2; 3.5 / 4 gives 0.875.
        area += dfp * (tp + tp + dtp) / 2;
        tp += dtp;
        fp += dfp;
    }
    if (!(tp > 0) || !(fp > 0)) return kNaN;
    return area / (tp * fp);
}

}  // namespace

void bin_scores(Score s, const double *y, const double *p, const double *w, const std::int64_t *bin, std::size_t n,
                std::size_t nb, double *out) {
    auto in = [nb](std::int64_t k) { return k >= 0 && static_cast<std::size_t>(k) < nb; };
    if (s == Score::AUC) {  // the rows of each bin gathered by a counting sort, then sorted by score
        std::vector<std::int64_t> offsets(nb + 1), order(n);
        group_by_bin(bin, n, nb, offsets.data(), order.data());
        std::vector<Scored> rows;
        for (std::size_t k = 0; k < nb; ++k) {
            rows.clear();
            double sw = 0;
            for (std::int64_t j = offsets[k]; j < offsets[k + 1]; ++j) {
                const std::int64_t i = order[j];
                rows.push_back({p[i], y[i], w ? w[i] : 1.0});
                sw += rows.back().w;
            }
            if (rows.empty() || !(sw > 0)) {
                out[k] = kNaN;
                continue;
            }
            std::sort(rows.begin(), rows.end(), [](const Scored &a, const Scored &b) { return a.p > b.p; });
            out[k] = auc_sorted(rows.data(), rows.size());
        }
        return;
    }
    // Every other score is a ratio of per-bin sums: one pass over the rows (two for R2, around the bin means).
    std::vector<double> sw(nb, 0.0), a(nb, 0.0), b(nb, 0.0), c(nb, 0.0);
    std::vector<std::size_t> count(nb, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = bin[i];
        if (!in(k)) continue;
        const double wi = w ? w[i] : 1.0;
        sw[k] += wi;
        ++count[k];
        // The accumulators change meaning with the score: a is usually the numerator, but for F1
        // a, b and c hold true positives, false positives and false negatives, and for R2 a first
        // gathers the target sum.
        switch (s) {
        case Score::MSE:
        case Score::Brier: {
            const double d = y[i] - p[i];
            a[k] += wi * d * d;
            break;
        }
        case Score::MAE: a[k] += wi * std::fabs(y[i] - p[i]); break;
        case Score::R2: a[k] += wi * y[i]; break;
        case Score::ACC:
            if ((y[i] != 0) == (p[i] != 0)) a[k] += wi;
            break;
        case Score::F1: {
            const bool t = y[i] != 0, q = p[i] != 0;
            if (t && q) a[k] += wi;
            else if (q) b[k] += wi;
            else if (t) c[k] += wi;
            break;
        }
        case Score::LogLoss: {
            // Clipping keeps both logarithms finite: a prediction of 0 for a positive row costs
            // about 34.5 times its weight instead of infinity.
            const double q = std::min(std::max(p[i], 1e-15), 1 - 1e-15);
            a[k] -= wi * (y[i] != 0 ? std::log(q) : std::log(1 - q));
            break;
        }
        case Score::AUC: break;
        }
    }
    if (s == Score::R2) {
        // a is reused for the mean, which must be complete for each bin before the second pass
        // measures deviations from it.
        for (std::size_t k = 0; k < nb; ++k) a[k] = sw[k] > 0 ? a[k] / sw[k] : 0.0;  // the bin's mean target
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t k = bin[i];
            if (!in(k)) continue;
            const double wi = w ? w[i] : 1.0, d = y[i] - p[i], e = y[i] - a[k];
            b[k] += wi * d * d;
            c[k] += wi * e * e;
        }
    }
    for (std::size_t k = 0; k < nb; ++k) {
        if (count[k] == 0 || !(sw[k] > 0)) {
            out[k] = kNaN;
            continue;
        }
        switch (s) {
        case Score::R2:
            // R2 needs at least two rows. If the target is constant in the bin the ratio is
            // undefined, so a perfect prediction scores 1 and any other 0.
            out[k] = count[k] < 2 ? kNaN : c[k] == 0 ? (b[k] == 0 ? 1.0 : 0.0) : 1.0 - b[k] / c[k];
            break;
        case Score::F1: {
            const double d = 2 * a[k] + b[k] + c[k];
            out[k] = d > 0 ? 2 * a[k] / d : 0.0;
            break;
        }
        default: out[k] = a[k] / sw[k];
        }
    }
}

// Gives each bin the six sums of group_sums, stored consecutively from out + 6 * k. The second
// pass must skip the same rows as the first, since it uses the mean formed from that pass's
// finished totals.
void group_sums_by_bin(const double *x, const double *y, const double *g, const std::int64_t *bin, std::size_t n,
                       std::size_t nb, double favorable, double *out) {
    std::fill(out, out + 6 * nb, 0.0);
    const bool fav1 = favorable != 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = bin[i];
        const double gi = g[i];
        if (k < 0 || static_cast<std::size_t>(k) >= nb || gi == 0.0) continue;
        double *s = out + 6 * k;
        const double f = ((x[i] > 0.5) == fav1) ? 1.0 : 0.0;
        const double t = (y && y[i] != 0.0) ? 1.0 : 0.0;
        s[0] += gi;
        s[1] += gi * f;
        s[2] += gi * f * t;
        s[3] += gi * t;
        s[4] += gi * x[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = bin[i];
        const double gi = g[i];
        if (k < 0 || static_cast<std::size_t>(k) >= nb || gi == 0.0) continue;
        double *s = out + 6 * k;
        const double d = x[i] - (s[0] > 0 ? s[4] / s[0] : 0.0);
        s[5] += gi * d * d;
    }
}

// Both arrays use the layout of group_sums, and p is compared with r. For AIR, favourable weight
// 30 of 100 against 50 of 100 gives 0.6. Zero denominators are not intercepted, so they yield
// infinity or NaN by floating-point rules.
double fairness_from_sums(Fairness f, const double *p, const double *r, bool favorable_one) {
    switch (f) {
    case Fairness::AIR: return (p[1] / p[0]) / (r[1] / r[0]);
    case Fairness::PR: return (p[2] / p[1]) / (r[2] / r[1]);
    case Fairness::RR: return (p[2] / p[3]) / (r[2] / r[3]);
    case Fairness::SMD: {
        const double pooled = std::sqrt((p[5] + r[5]) / (p[0] + r[0] - 2.0));
        const double d = (p[4] / p[0] - r[4] / r[0]) / pooled;
        return favorable_one ? d : -d;
    }
    }
    return kNaN;
}

double weighted_ks(const double *x, const double *wa, const double *wb, std::size_t n) {
    std::vector<std::size_t> idx;
    idx.reserve(n);
    double ta = 0, tb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Rows without weight in either sample are left out before sorting, as they cannot move
        // either distribution.
        if (std::isnan(x[i]) || (wa[i] == 0.0 && wb[i] == 0.0)) continue;
        idx.push_back(i);
        ta += wa[i];
        tb += wb[i];
    }
    if (ta <= 0 || tb <= 0) return kNaN;
    // Indices are sorted, not values, so that each row's two weights can still be looked up.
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

// Ties keep their original row order because the sort is stable, and NaN keys come last.
void order_desc(const double *key, std::size_t n, std::int64_t *out) {
    std::iota(out, out + n, std::int64_t{0});
    std::stable_sort(out, out + n, [key](std::int64_t a, std::int64_t b) {
        const double ka = key[a], kb = key[b];
        // Gives NaN a definite place, which the sort needs for a consistent ordering; if only ka
        // is NaN, the comparison below is false, so it goes after kb.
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
        // A value present in sorted gets the middle of its run: 2 in {1, 2, 2, 5} gives 1.5. An
        // absent one falls between its neighbours: 3 gives 2.5. Below the minimum the result is
        // -0.5, which perturb clamps after adding its shift.
        q[i] = 0.5 * static_cast<double>(lo + hi);
    }
}

// Random numbers are drawn row by row and, within a row, in the order of cols, so the same seed
// and arguments repeat the result. Reordering the loops or the columns would change it.
void perturb(double *X, const double *X0, std::size_t n, std::size_t p, const PerturbColumn *cols, std::size_t ncols,
             double level, std::uint64_t seed) {
    Rng rng(seed);
    const Ziggurat &z = ziggurat();
    const double prob = std::min(level, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        double *row = X + i * p;
        std::copy(X0 + i * p, X0 + (i + 1) * p, row);
        for (std::size_t k = 0; k < ncols; ++k) {
            const PerturbColumn &c = cols[k];
            double &x = row[c.col];
            switch (c.kind) {
                case 0: {
                    // The draw happens before the NaN test, so a missing value does not shift the
                    // random numbers that later cells receive.
                    const double e = z.draw(rng);
                    if (!std::isnan(x)) x += c.scale * level * e;
                    break;
                }
                case 1: {
                    const double u = 2.0 * rng.uniform() - 1.0;
                    const double h = c.q[i];
                    if (std::isnan(h) || c.sorted->empty()) break;
                    const double top = static_cast<double>(c.sorted->size() - 1);
                    // Moves the value by up to level times the full range of positions. With 11
                    // sorted values, h = 4, level = 0.1 and u = 0.5 the new position is 4.5;
                    // clamping keeps it between the observed minimum and maximum.
                    x = at_position(*c.sorted, std::min(top, std::max(0.0, h + level * u * top)));
                    break;
                }
                default: {
                    const double u = rng.uniform();
                    // The donor row is drawn even if it is not used, so the stream advances
                    // equally for kept and replaced values. It is read from X0, so replacements
                    // are original values, not ones already perturbed.
                    const std::size_t j = rng.below(n);
                    if (u < prob) x = X0[j * p + c.col];
                }
            }
        }
    }
}

}  // namespace kernels
}  // namespace veltora
