#include "chartgrid.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace veltora {
namespace kernels {

void group_rows(const std::int64_t *code, std::size_t n, std::size_t k, std::int64_t *start, std::int64_t *order) {
    std::fill(start, start + k + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (code[i] >= 0 && static_cast<std::size_t>(code[i]) < k) ++start[code[i] + 1];
    for (std::size_t g = 0; g < k; ++g) start[g + 1] += start[g];
    std::vector<std::int64_t> next(start, start + k);
    for (std::size_t i = 0; i < n; ++i)
        if (code[i] >= 0 && static_cast<std::size_t>(code[i]) < k) order[next[code[i]]++] = static_cast<std::int64_t>(i);
}

bool missing_cells(const std::int64_t *xc, std::size_t n_xc, const std::int64_t *lc, std::size_t n_lc,
                   std::size_t nx, std::size_t nl, std::int64_t *mx, std::int64_t *ml, std::size_t &m) {
    if (n_xc != n_lc) return false;
    const std::size_t n = n_xc;
    std::vector<unsigned char> seen(nx * nl, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (xc[i] < 0 || lc[i] < 0 || static_cast<std::size_t>(xc[i]) >= nx || static_cast<std::size_t>(lc[i]) >= nl)
            continue;
        seen[static_cast<std::size_t>(xc[i]) * nl + static_cast<std::size_t>(lc[i])] = 1;
    }
    m = 0;
    for (std::size_t c = 0; c < nx * nl; ++c)
        if (!seen[c]) {
            mx[m] = static_cast<std::int64_t>(c / nl);
            ml[m] = static_cast<std::int64_t>(c % nl);
            ++m;
        }
    return true;
}

bool first_row_per_cell(const std::int64_t *gc, std::size_t n_gc, const std::int64_t *xc, std::size_t n_xc,
                        std::size_t ng, std::size_t nx, std::int64_t *first) {
    if (n_gc != n_xc) return false;
    const std::size_t n = n_gc;
    std::fill(first, first + ng * nx, -1);
    for (std::size_t i = n; i-- > 0;) {  // backwards, so the first row of a cell is written last
        if (gc[i] < 0 || xc[i] < 0 || static_cast<std::size_t>(gc[i]) >= ng || static_cast<std::size_t>(xc[i]) >= nx)
            continue;
        first[static_cast<std::size_t>(gc[i]) * nx + static_cast<std::size_t>(xc[i])] = static_cast<std::int64_t>(i);
    }
    return true;
}

void gauss_density(const double *xs, const double *w, std::size_t n, double h, const double *grid, std::size_t m,
                   double *out) {
    const double reach = 9.0 * h, inv = 1.0 / h;
    double total = 0.0;
    if (w)
        for (std::size_t i = 0; i < n; ++i) total += w[i];
    else
        total = static_cast<double>(n);
    const double norm = total > 0 ? 1.0 / (total * h * std::sqrt(2.0 * M_PI)) : 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const double g = grid[j];
        // The window [lo, hi) of the sample within reach of g, found by bisection so the grid need not be sorted.
        const std::size_t lo = static_cast<std::size_t>(std::lower_bound(xs, xs + n, g - reach) - xs);
        const std::size_t hi = static_cast<std::size_t>(std::upper_bound(xs, xs + n, g + reach) - xs);
        double s = 0.0;
        for (std::size_t i = lo; i < hi; ++i) {
            const double z = (g - xs[i]) * inv;
            const double e = std::exp(-0.5 * z * z);
            s += w ? w[i] * e : e;
        }
        out[j] = s * norm;
    }
}

}  // namespace kernels
}  // namespace veltora
