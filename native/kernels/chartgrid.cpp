/*
 * Groups coded rows, finds the empty cells or first rows of a two-way grid, and prepares Gaussian
 * sums over a sorted sample. The grid functions turn two codes into one flat index, first code
 * times width plus second, and skip rows with a code out of range. For the density, the
 * constructor fixes reach and scale, lower and upper cut the sample to a window around a point,
 * and pieces divides the grid by the sizes of those windows.
 */
#include "chartgrid.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace veltora {
namespace kernels {

void group_rows(const std::int64_t *code, std::size_t n, std::size_t k, std::int64_t *start, std::int64_t *order) {
    std::fill(start, start + k + 1, 0);
    // Counts go one slot to the right so that the running sum below turns them into starts. Codes
    // 1, 0, 1, -1 with k = 2 give 0, 1, 2 and then 0, 1, 3; order becomes 1, 0, 2 and its fourth
    // entry is not written.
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
            // Undoes x * nl + label: with nl = 3, cell 5 is x 1, label 2.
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

// Keeps the pointers and copies nothing, so sample and weights must outlive the object.
GaussDensity::GaussDensity(const double *xs, const double *w, std::size_t n, double h)
    : xs_(xs), w_(w), n_(n), reach_(9.0 * h), inv_(1.0 / h) {
    double total = 0.0;
    if (w)
        for (std::size_t i = 0; i < n; ++i) total += w[i];
    else
        total = static_cast<double>(n);
    // A total that is not positive gives a factor of 0, and with it a density of 0 instead of a
    // division by zero.
    norm_ = total > 0 ? 1.0 / (total * h * std::sqrt(2.0 * M_PI)) : 0.0;
}

// By bisection, so the grid need not be in order.
std::size_t GaussDensity::lower(double g) const {
    return static_cast<std::size_t>(std::lower_bound(xs_, xs_ + n_, g - reach_) - xs_);
}
std::size_t GaussDensity::upper(double g) const {
    return static_cast<std::size_t>(std::upper_bound(xs_, xs_ + n_, g + reach_) - xs_);
}
std::size_t GaussDensity::terms(double g) const {
    const std::size_t lo = lower(g), hi = upper(g);
    return hi > lo ? hi - lo : 0;
}

std::vector<std::size_t> GaussDensity::pieces(const double *grid, std::size_t m, std::size_t parts, double least) const {
    // Blocks of neighbouring points, each costed by its middle point.
    const std::size_t blocks = std::min<std::size_t>(m, 1024);
    std::vector<double> cost(blocks);
    double total = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t j0 = b * m / blocks, j1 = (b + 1) * m / blocks;
        cost[b] = static_cast<double>(j1 - j0) * static_cast<double>(kPointCost + terms(grid[(j0 + j1) / 2]));
        total += cost[b];
    }
    // Lowers the number of pieces until each is worth `least` on average: a total of 5000 with
    // least = 2000 allows 2.
    if (least > 0) parts = std::min<std::size_t>(parts, static_cast<std::size_t>(total / least));
    std::vector<std::size_t> bounds = even_pieces(blocks, std::max<std::size_t>(parts, 1), [&](std::size_t b) { return cost[b]; });
    // Rounds as j0 does above, so the cuts fall on block edges.
    for (auto &b : bounds) b = b * m / blocks;
    return bounds;
}

}  // namespace kernels
}  // namespace veltora
