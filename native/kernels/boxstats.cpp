/*
 * Turns raw values and a cell code per row into box-plot numbers, one cell at a time. box_cells
 * first groups row positions by cell, then copies a cell's values into a reused scratch buffer,
 * where the quartiles and the median come from partial selection instead of a full sort. Selection
 * reorders that buffer, so the outliers are found by reading y again through the row list, which
 * keeps them in row order.
 */
#include "boxstats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltora {
namespace kernels {

namespace {

// numpy's linear interpolation between neighbours a <= b at fraction t, with its rounding rule.
inline double lerp(double a, double b, double t) {
    const double d = b - a;
    return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

// Quantile p of v[lo, hi) by selection; v is reordered. Everything below position k ends up left of it.
double select_quantile(double *v, std::size_t m, double p) {
    // Needs m >= 1, since m - 1 would wrap round at 0. For 1, 2, 3, 4 and p = 0.25: h = 0.75, k =
    // 0, t = 0.75, giving 1.75.
    const double h = static_cast<double>(m - 1) * p;
    const std::size_t k = static_cast<std::size_t>(std::floor(h));
    const double t = h - static_cast<double>(k);
    std::nth_element(v, v + k, v + m);
    const double a = v[k];
    if (k + 1 >= m) return a;
    // nth_element leaves nothing smaller than v[k] to its right, so the least value there is the
    // next one in sorted order.
    const double b = *std::min_element(v + k + 1, v + m);
    return lerp(a, b, t);
}

double select_median(double *v, std::size_t m) {
    const std::size_t k = m / 2;
    std::nth_element(v, v + k, v + m);
    if (m % 2) return v[k];
    const double below = *std::max_element(v, v + k);
    return (below + v[k]) / 2.0;
}

}  // namespace

std::size_t box_cells(const double *y, const std::int64_t *cell, std::size_t n, std::size_t ncells, BoxCells &out) {
    // Counting sort of the rows by cell; stable, so each cell's rows stay in row order.
    std::vector<std::int64_t> start(ncells + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t c = cell[i];
        // Returns before `out` is touched, so a bad code leaves the earlier results in place.
        if (c < 0 || static_cast<std::uint64_t>(c) >= ncells) return i;
        ++start[c + 1];
    }
    // Counts become offsets: 2, 0, 3 rows give 0, 2, 2, 5.
    for (std::size_t c = 0; c < ncells; ++c) start[c + 1] += start[c];
    std::vector<std::int64_t> order(n);
    {
        // Write cursors are a copy, because `start` is still needed below to find each cell's
        // rows.
        std::vector<std::int64_t> next(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) order[next[cell[i]]++] = static_cast<std::int64_t>(i);
    }
    out.count.assign(ncells, 0);
    out.five.assign(ncells * 5, 0.0);
    out.out_start.assign(ncells + 1, 0);
    out.out_rows.clear();
    std::vector<double> scratch;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t c = 0; c < ncells; ++c) {
        const std::int64_t *rows = order.data() + start[c];
        const std::size_t m = static_cast<std::size_t>(start[c + 1] - start[c]);
        out.count[c] = static_cast<std::int64_t>(m);
        out.out_start[c] = static_cast<std::int64_t>(out.out_rows.size());
        // An empty cell keeps the five zeros set above; only its count of 0 tells it from real
        // data.
        if (m == 0) continue;
        scratch.resize(m);
        bool has_nan = false;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t r = 0; r < m; ++r) {
            const double v = y[rows[r]];
            scratch[r] = v;
            if (std::isnan(v)) has_nan = true;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        double *five = out.five.data() + 5 * c;
        // Must come before selection: NaN breaks the ordering nth_element relies on.
        if (has_nan) {
            std::fill(five, five + 5, nan);
            continue;
        }
        const double q1 = select_quantile(scratch.data(), m, 0.25);
        const double q2 = select_median(scratch.data(), m);
        const double q3 = select_quantile(scratch.data(), m, 0.75);
        const double iqr = q3 - q1;
        const double upper = q3 + 1.5 * iqr, lower = q1 - 1.5 * iqr;
        // A whisker ends at the fence itself or at the extreme value, whichever is nearer the box.
        // For 1, 2, 3, 4, 100: Q1 = 2, Q3 = 4, fences -1 and 7, so the whiskers end at 1 and 7 and
        // 100 is an outlier.
        const double wmax = hi < upper ? hi : upper;
        const double wmin = lo > lower ? lo : lower;
        five[0] = wmin;
        five[1] = q1;
        five[2] = q2;
        five[3] = q3;
        five[4] = wmax;
        for (std::size_t r = 0; r < m; ++r) {
            const double v = y[rows[r]];
            if (v < wmin || v > wmax) out.out_rows.push_back(rows[r]);
        }
    }
    out.out_start[ncells] = static_cast<std::int64_t>(out.out_rows.size());
    return n;
}

}  // namespace kernels
}  // namespace veltora
