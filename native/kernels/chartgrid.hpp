// Kernels of the chart plots: rows split by group, the (x, group) grid of bar charts and the Gaussian
// kernel density of a sorted sample, and a sort done in steps. Plain buffers, no Python inside.
#pragma once

#include "parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace veltora {
namespace kernels {

// Stable counting sort of rows by group code: the rows of group g are order[start[g] .. start[g + 1]), in
// row order. Codes outside [0, k) are left out. `start` has k + 1 entries, `order` n.
void group_rows(const std::int64_t *code, std::size_t n, std::size_t k, std::int64_t *start, std::int64_t *order);

// Cells of an nx x nl grid that hold no row, in x-major order (every label of x 0, then of x 1, ...):
// writes their x codes and label codes and their count to `m`. `mx` and `ml` need nx * nl entries. Row i
// pairs xc[i] with lc[i], so the two must have one length: false, and nothing written, when they differ.
bool missing_cells(const std::int64_t *xc, std::size_t n_xc, const std::int64_t *lc, std::size_t n_lc,
                   std::size_t nx, std::size_t nl, std::int64_t *mx, std::int64_t *ml, std::size_t &m);

// First row, in row order, of each (group, x) cell: first[g * nx + x], -1 where the cell holds no row.
// Row i pairs gc[i] with xc[i]: false, and nothing written, when the two differ in length.
bool first_row_per_cell(const std::int64_t *gc, std::size_t n_gc, const std::int64_t *xc, std::size_t n_xc,
                        std::size_t ng, std::size_t nx, std::int64_t *first);

// Gaussian kernel density of the ascending sample xs[0..n) with bandwidth h > 0, at grid points:
// sum_i w_i exp(-(g - x_i)^2 / 2h^2) / (h sqrt(2 pi)) / sum_i w_i, with w all ones when null. Terms more than 9
// bandwidths away (below 3e-18 of the peak) are left out, which the ascending order makes cheap.
class GaussDensity {
  public:
    GaussDensity(const double *xs, const double *w, std::size_t n, double h);

    // How many terms the density at g sums: the values within reach of it.
    std::size_t terms(double g) const;

    // Bounds of up to `parts` contiguous pieces of grid[0..m) that cost about the same (the terms of a sample of
    // the points stand for their neighbours'), each piece worth at least `least` terms: one piece for little work.
    std::vector<std::size_t> pieces(const double *grid, std::size_t m, std::size_t parts, double least) const;

    // The density at grid[j] into out[j] for j in [j0, j1), calling stopped() about every 65,536 terms (and
    // points); false, with the rest left undone, once it returns true.
    template <class Stopped>
    bool at(const double *grid, std::size_t j0, std::size_t j1, double *out, Stopped &&stopped) const {
        constexpr std::ptrdiff_t kBudget = 1 << 16;
        std::ptrdiff_t budget = kBudget;
        for (std::size_t j = j0; j < j1; ++j) {
            const double g = grid[j];
            std::size_t i = lower(g);
            const std::size_t hi = upper(g);
            double s = 0.0;
            for (budget -= kPointCost;;) {
                const std::size_t end = i + std::min<std::size_t>(hi - i, static_cast<std::size_t>(std::max<std::ptrdiff_t>(budget, 1)));
                budget -= static_cast<std::ptrdiff_t>(end - i);
                for (; i < end; ++i) {
                    const double z = (g - xs_[i]) * inv_;
                    const double e = std::exp(-0.5 * z * z);
                    s += w_ ? w_[i] * e : e;
                }
                if (budget <= 0) {
                    if (stopped()) return false;
                    budget = kBudget;
                }
                if (i >= hi) break;
            }
            out[j] = s * norm_;
        }
        return true;
    }

  private:
    static constexpr std::ptrdiff_t kPointCost = 16;  // a point's two bisections, in terms
    std::size_t lower(double g) const;
    std::size_t upper(double g) const;
    const double *xs_, *w_;
    std::size_t n_;
    double reach_, inv_, norm_;
};

// An ascending sort of x[0..n) in steps of bounded cost, so that a caller can check for an interrupt between
// them: runs of `run` values are sorted, then merged pairwise through a buffer of n values (allocated by the first
// merge), up to `threads` runs or pairs at once. `while (s.step()) check();` leaves x sorted; a step handles at
// most n values (the last merge), most far fewer. T is ordered by `less` (positions ordered by their values, ties
// by position, give a stable argsort).
template <class T, class Less = std::less<T>> class SteppedSort {
  public:
    SteppedSort(T *x, std::size_t n, Less less = Less(), unsigned threads = 1, std::size_t run = std::size_t(1) << 20)
        : x_(x), n_(n), run_(run ? run : 1), threads_(threads ? threads : 1), less_(less) {}

    bool step() {  // one piece of the work; false once x is sorted
        if (width_ == 0) {  // sorting the runs
            if (at_ < n_) {
                const std::size_t parts = std::min<std::size_t>(threads_, (n_ - at_ + run_ - 1) / run_);
                run_parts(parts, [&](std::size_t t) {
                    const std::size_t lo = at_ + t * run_;
                    std::sort(x_ + lo, x_ + std::min(n_, lo + run_), less_);
                });
                at_ += parts * run_;
                return true;
            }
            width_ = run_;
            at_ = 0;
            from_ = x_;
        }
        if (width_ >= n_) {  // one run: sorted, in x or else in the buffer
            if (from_ == x_) return false;
            std::copy(from_, from_ + n_, x_);
            from_ = x_;
            return true;
        }
        if (!to_) {
            buffer_.resize(n_);
            to_ = buffer_.data();
        }
        const std::size_t pair = 2 * width_, parts = std::min<std::size_t>(threads_, (n_ - at_ + pair - 1) / pair);
        run_parts(parts, [&](std::size_t t) {
            const std::size_t lo = at_ + t * pair, mid = std::min(n_, lo + width_), hi = std::min(n_, lo + pair);
            std::merge(from_ + lo, from_ + mid, from_ + mid, from_ + hi, to_ + lo, less_);
        });
        at_ = std::min(n_, at_ + parts * pair);
        if (at_ >= n_) {  // a pass done: the merged runs are twice as wide
            std::swap(from_, to_);
            width_ *= 2;
            at_ = 0;
        }
        return true;
    }

  private:
    T *x_, *from_ = nullptr, *to_ = nullptr;
    std::size_t n_, run_, width_ = 0, at_ = 0;
    unsigned threads_;
    Less less_;
    std::vector<T> buffer_;
};

}  // namespace kernels
}  // namespace veltora
