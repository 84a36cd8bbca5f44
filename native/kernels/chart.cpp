/*
 * Computes what a chart needs from raw doubles: finite extremes, padded axis limits, display
 * rounding, histogram counts and a thinned set of points. The functions keep no state between
 * calls. A FiniteRange is the input of axis_limits and the starting point of display_decimals, and
 * both fall back on the same span rule for decimal places. histogram takes its edges from
 * histogram_edges, so counts and edges agree.
 */
#include "chart.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace veltora {
namespace kernels {

FiniteRange finite_range(const double *v, int64_t n, int64_t stride) {
    FiniteRange r;
    double lo = INFINITY, hi = -INFINITY;
    int64_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
        // The stride counts doubles, not bytes, so one column of a row-major table can be read in
        // place.
        const double x = v[i * stride];
        if (!std::isfinite(x)) continue;
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
        ++k;
    }
    r.n_finite = k;
    if (k) {
        r.lo = lo;
        r.hi = hi;
    }
    return r;
}

namespace {

// Places that show about three significant digits of a spread.
int decimals_for_span(double span) {
    if (!(span > 0) || !std::isfinite(span)) return 2;
    // A span of 140 gives 0 places, a span of 0.05 gives 4.
    const int d = 2 - static_cast<int>(std::floor(std::log10(span)));
    return std::max(0, std::min(d, 6));
}

double round_to(double x, int decimals, bool up) {
    const double scale = std::pow(10.0, decimals);
    const double s = x * scale;
    // A value already on the grid (up to representation noise) stays where it is.
    const double r = std::round(s);
    // 0.29 * 100 comes out just under 29; without this test, rounding down would give 0.28.
    if (std::fabs(s - r) <= 1e-9 * std::max(1.0, std::fabs(s))) return r / scale;
    return (up ? std::ceil(s) : std::floor(s)) / scale;
}

}  // namespace

void axis_limits(const FiniteRange &r, bool from_zero, int decimals, double *lower, double *upper) {
    if (r.n_finite == 0) {
        *lower = 0;
        *upper = 1;
        return;
    }
    double lo = r.lo, hi = r.hi;
    if (from_zero) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, 0.0);
    }
    double span = hi - lo;
    double pad = 0.05 * span;
    if (span == 0) {  // one value: a window around it
        // The window is a tenth of the value each way, so 20 gives 18 to 22; a zero span would
        // otherwise leave no pad and no scale for the decimals.
        pad = std::fabs(lo) > 0 ? 0.1 * std::fabs(lo) : 0.5;
        span = 2 * pad;
    }
    double a = lo - pad, b = hi + pad;
    if (from_zero && lo == 0) a = 0;  // bars grow from the axis line
    if (from_zero && hi == 0) b = 0;
    // Chosen from the span before padding, except for a single value, where the span is the whole
    // window.
    const int d = decimals >= 0 ? decimals : decimals_for_span(span);
    a = round_to(a, d, false);
    b = round_to(b, d, true);
    if (a == 0) a = 0;  // no negative zero
    if (b == 0) b = 0;
    *lower = a;
    *upper = b;
}

bool bar_axis_range(const double *positions, int64_t n, double *lower, double *upper) {
    std::vector<double> v(positions, positions + n);
    for (double x : v)
        if (std::isnan(x)) return false;
    if (v.empty()) return false;
    std::sort(v.begin(), v.end());
    double w = INFINITY;
    for (size_t i = 1; i < v.size(); ++i) {
        const double d = v[i] - v[i - 1];
        // Repeated positions are skipped, as a gap of 0 would make the bars vanish.
        if (d != 0 && d < w) w = d;
    }
    if (!std::isfinite(w)) w = 0;
    // Positions 1, 2, 4 give w = 1, so the bars cover 0.5 to 4.5 and the limits become 0.1 and
    // 4.9.
    const double hi = v.back() + w / 2, lo = v.front() - w / 2;
    double span = hi - lo;
    if (span == 0) span = 0.1;
    *lower = lo - 0.1 * span;
    *upper = hi + 0.1 * span;
    return true;
}

int display_decimals(const double *v, int64_t n) {
    FiniteRange r = finite_range(v, n);
    if (r.n_finite == 0) return 0;
    // Tries places from the fewest up and stops at the first that keeps every finite value: 0.25
    // and 1.5 fail at 0 and 1 places and pass at 2.
    for (int d = 0; d <= 6; ++d) {
        const double scale = std::pow(10.0, d);
        bool exact = true;
        for (int64_t i = 0; i < n && exact; ++i) {
            const double x = v[i];
            if (!std::isfinite(x)) continue;
            const double s = x * scale;
            exact = std::fabs(s - std::round(s)) <= 1e-11 * std::max(1.0, std::fabs(s));
        }
        if (exact) return d;
    }
    double spread = r.hi - r.lo;
    // Equal values have no spread, so their magnitude sets the places instead.
    if (spread == 0) spread = std::max(std::fabs(r.hi), std::fabs(r.lo));
    return decimals_for_span(spread);
}

void round_for_display(const double *in, int64_t n, int decimals, double *out) {
    for (int64_t i = 0; i < n; ++i) {
        const double x = in[i];
        // Zero must leave here, since log10(0) is minus infinity and has no int value.
        if (!std::isfinite(x) || x == 0) {
            out[i] = x;
            continue;
        }
        int d = decimals;
        const int lead = static_cast<int>(std::floor(std::log10(std::fabs(x))));
        // For 0.001234 and 3 decimals, lead is -3 and d becomes 5, giving 0.00123.
        if (lead < 0) d = std::max(d, decimals - 1 - lead);
        d = std::min(d, 15);
        const double scale = std::pow(10.0, d);
        out[i] = std::round(x * scale) / scale;
    }
}

void histogram_edges(int64_t bins, double lo, double hi, double *edges) {
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    for (int64_t k = 0; k <= bins; ++k) edges[k] = lo + (hi - lo) * static_cast<double>(k) / static_cast<double>(bins);
    // The formula can miss hi by a rounding error; the last edge has to equal it, because
    // histogram reads its upper limit from there.
    edges[bins] = hi;
}

void histogram(const double *v, int64_t n, int64_t bins, double lo, double hi, int64_t *counts) {
    std::fill(counts, counts + bins, int64_t{0});
    if (bins <= 0) return;
    std::vector<double> edges(static_cast<size_t>(bins) + 1);
    histogram_edges(bins, lo, hi, edges.data());
    // Read back from the edges, which may have been widened: lo = hi = 3 becomes 2.5 to 3.5, and
    // the width is no longer 0.
    lo = edges.front();
    hi = edges.back();
    const double width = (hi - lo) / static_cast<double>(bins);
    for (int64_t i = 0; i < n; ++i) {
        const double x = v[i];
        if (!(x >= lo && x <= hi)) continue;  // NaN fails both
        int64_t k = static_cast<int64_t>((x - lo) / width);
        // A value equal to hi divides out to `bins` itself and belongs to the closed last bin.
        if (k >= bins) k = bins - 1;
        // Floating-point division can land one bin off at an edge: settle by the edges themselves.
        while (k > 0 && x < edges[k]) --k;
        while (k < bins - 1 && x >= edges[k + 1]) ++k;
        ++counts[k];
    }
}

// Ranks the points into a grid of cells, keeps the extremes, then draws from the cells in turn.
// Cell membership comes from ranks rather than values, so dense and sparse regions fill their
// cells about equally. The grid side is capped at the root of m: bins = 10 with m = 50 becomes 7,
// or 49 cells.
std::vector<int64_t> stratified_sample(const double *x, const double *y, int64_t n, int64_t bins, int64_t m,
                                       uint64_t seed, const double *z) {
    std::vector<int64_t> out;
    if (n <= 0 || m <= 0) return out;
    if (m >= n) {
        out.resize(n);
        std::iota(out.begin(), out.end(), int64_t{0});
        return out;
    }
    // No more cells than points to keep: then every cell gives at least one point (a true stratification).
    bins = std::max<int64_t>(1, std::min<int64_t>(bins, static_cast<int64_t>(std::sqrt(static_cast<double>(m)))));
    // NaN sorts last, so a point with a missing coordinate still gets a cell.
    auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    std::vector<int64_t> order(n);
    std::iota(order.begin(), order.end(), int64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return less(x[a], x[b]); });
    std::vector<int64_t> cell(n);
    for (int64_t b = 0; b < bins; ++b) {
        // Integer bounds leave no gap or overlap: n = 10 in 3 columns gives 0-3, 3-6 and 6-10.
        const int64_t start = b * n / bins, stop = (b + 1) * n / bins;
        if (stop <= start) continue;
        std::stable_sort(order.begin() + start, order.begin() + stop,
                         [&](int64_t p, int64_t q) { return less(y[p], y[q]); });
        const int64_t count = stop - start;
        // The column number times bins plus the row within it; k - start is below count, so the
        // row stays below bins.
        for (int64_t k = start; k < stop; ++k) cell[order[k]] = b * bins + (k - start) * bins / count;
    }
    // The extremes of each coordinate first, so the thinned chart spans the data's whole range.
    std::vector<char> taken(n, 0);
    // Ignores -1 (no finite value in that coordinate) and a row already taken as another extreme,
    // and never goes past m.
    auto take = [&](int64_t i) {
        if (i >= 0 && !taken[i] && static_cast<int64_t>(out.size()) < m) {
            taken[i] = 1;
            out.push_back(i);
        }
    };
    // Order matters when m is small: with m = 2 and distinct x extremes, only those two are kept.
    for (const double *v : {x, y, z}) {
        if (!v) continue;
        int64_t lo = -1, hi = -1;
        for (int64_t i = 0; i < n; ++i) {
            if (!std::isfinite(v[i])) continue;
            if (lo < 0 || v[i] < v[lo]) lo = i;
            if (hi < 0 || v[i] > v[hi]) hi = i;
        }
        take(lo);
        take(hi);
    }
    std::mt19937_64 gen(seed);
    std::vector<int64_t> shuffled(n);
    std::iota(shuffled.begin(), shuffled.end(), int64_t{0});
    // One shuffle of all rows gives each cell its random inner order. std::shuffle is not
    // specified down to its draws, so a seed may give another sample under a different standard
    // library.
    std::shuffle(shuffled.begin(), shuffled.end(), gen);
    std::vector<std::vector<int64_t>> cells(static_cast<size_t>(bins * bins));
    for (int64_t i : shuffled)
        if (!taken[i]) cells[cell[i]].push_back(i);
    // Round-robin over the cells, each round in a fresh random order, until m points are kept.
    std::vector<size_t> visit;
    for (size_t c = 0; c < cells.size(); ++c)
        if (!cells[c].empty()) visit.push_back(c);
    std::vector<size_t> next(cells.size(), 0);
    out.reserve(m);
    while (static_cast<int64_t>(out.size()) < m && !visit.empty()) {
        std::shuffle(visit.begin(), visit.end(), gen);
        std::vector<size_t> still;
        for (size_t c : visit) {
            // The last round may stop partway; the shuffled visit order decides which cells miss
            // out.
            if (static_cast<int64_t>(out.size()) >= m) break;
            out.push_back(cells[c][next[c]++]);
            // Only cells with points left go on to the next round, which keeps the read above
            // within bounds.
            if (next[c] < cells[c].size()) still.push_back(c);
        }
        visit.swap(still);
    }
    // Restores row order, matching the result when all points are kept.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kernels
}  // namespace veltora
