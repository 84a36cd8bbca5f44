// Box-plot statistics of many cells in one pass over the rows (no Python inside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltora {
namespace kernels {

// Per cell: row count, the five numbers (lower whisker end, Q1, median, Q3, upper whisker end) and Q1, Q3
// unrounded, and the rows whose value lies strictly outside the whisker ends, in row order.
struct BoxCells {
    std::vector<std::int64_t> count;     // ncells
    std::vector<double> five;            // ncells x 5
    std::vector<std::int64_t> out_start;  // ncells + 1 offsets into out_rows
    std::vector<std::int64_t> out_rows;   // outlier row positions, grouped by cell, row order within a cell
};

// cell[i] in [0, ncells) gives the cell of row i; rows with a code outside that range are an error (returns
// the first such row, n when all are valid). Quartiles follow numpy's default (linear) quantile and median
// exactly; a cell holding NaN gets NaN numbers and no outliers, as numpy's would.
std::size_t box_cells(const double *y, const std::int64_t *cell, std::size_t n, std::size_t ncells, BoxCells &out);

}  // namespace kernels
}  // namespace veltora
