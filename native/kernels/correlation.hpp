// Pairwise association of mixed columns, each pair over the rows where both values are present:
//   numerical x numerical    Pearson's r;
//   categorical x categorical symmetric uncertainty 2 I(X;Y) / (H(X) + H(Y)) (symmetric Theil's U);
//   numerical x categorical  correlation ratio eta of the numbers by the categories.
// One pass over the rows per pair; pairs sharing a first column run together over blocks of rows, so that
// column's block stays in cache; groups of pairs spread over threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltora {
namespace kernels {

struct AssocColumn {
    const double *values = nullptr;  // numerical: the column, NaN where missing (null for a categorical column)
    const std::int32_t *codes = nullptr;  // categorical: codes 0..levels-1, -1 where missing
    std::int64_t levels = 0;
    double shift = 0;  // numerical: subtracted before summing (the column's mean keeps one-pass sums exact)
    bool numerical() const { return values != nullptr; }
};

// out: m x m, row-major. The diagonal is 1; a pair with fewer than two complete rows, or a column constant
// over the pair's complete rows, gives NaN.
void pairwise_association(const AssocColumn *columns, std::size_t m, std::size_t n, double *out, unsigned threads);

}  // namespace kernels
}  // namespace veltora
