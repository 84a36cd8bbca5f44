/*
 * Expands raw columns into a one-hot matrix and computes per-feature linear effects under the same
 * coding. category_code is the shared lookup: encode_range uses it to place the 1 in a block,
 * effect_categorical to pick a coefficient. encode_rows only decides how rows are split among
 * threads. The functions that take codes skip the lookup.
 */
#include "onehot.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace veltora {
namespace kernels {

int64_t category_code(double v, const Categories &c) {
    // NaN compares equal to nothing, so the search below could not find its category.
    if (std::isnan(v)) return c.nan_code;
    const double *end = c.values + c.n_sorted;
    const double *it = std::lower_bound(c.values, end, v);
    // lower_bound gives the first value not less than v, which need not be v: among 1, 3, 5 a
    // lookup of 4 stops at 5 and must return -1.
    if (it == end || *it != v) return -1;
    return static_cast<int64_t>(it - c.values);
}

namespace {

void encode_range(const double *X, int64_t begin, int64_t end, int64_t rs, int64_t cs, const EncodeBlock *blocks,
                  int64_t n_blocks, double *out, int64_t out_width) {
    for (int64_t i = begin; i < end; ++i) {
        const double *row = X + i * rs;
        double *o = out + i * out_width;
        for (int64_t b = 0; b < n_blocks; ++b) {
            const EncodeBlock &blk = blocks[b];
            const double v = row[blk.src_col * cs];
            double *dst = o + blk.out_col;
            if (!blk.categorical) {
                *dst = v;
                continue;
            }
            // The block is cleared first, so out may arrive uninitialised. Code 2 of three
            // categories then gives 0, 0, 1.
            std::fill(dst, dst + blk.width, 0.0);
            const int64_t code = category_code(v, blk.cats);
            if (code > 0) dst[code] = 1.0;
        }
    }
}

}  // namespace

void encode_rows(const double *X, int64_t n, int64_t rs, int64_t cs, const EncodeBlock *blocks, int64_t n_blocks,
                 double *out, int64_t out_width) {
    // A large output is mostly fresh memory: writing it from a few threads spreads the page faults. Rows are
    // independent, so the result does not depend on the split.
    const int64_t cells = n * (out_width > 0 ? out_width : 1);
    int64_t threads = std::min<int64_t>(4, static_cast<int64_t>(std::thread::hardware_concurrency()));
    // One thread per 1,048,576 cells: 3,000,000 cells get two. A hardware_concurrency of 0
    // (unknown) ends in the serial path.
    threads = std::min<int64_t>(threads, cells / (1 << 20));
    if (threads <= 1) {
        encode_range(X, 0, n, rs, cs, blocks, n_blocks, out, out_width);
        return;
    }
    // Rounded up, so the chunks cover all rows. 5 rows over 4 threads give chunks of 2, and the
    // last part begins at 6, past the end, and does nothing.
    const int64_t chunk = (n + threads - 1) / threads;
    run_parts(static_cast<std::size_t>(threads), [&](std::size_t t) {
        const int64_t begin = static_cast<int64_t>(t) * chunk, end = std::min(n, begin + chunk);
        if (begin < end) encode_range(X, begin, end, rs, cs, blocks, n_blocks, out, out_width);
    });
}

void onehot_from_codes(const int64_t *codes, int64_t n, int64_t k, double *out) {
    std::fill(out, out + n * k, 0.0);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t c = codes[i];
        if (c > 0 && c < k) out[i * k + c] = 1.0;
    }
}

void effect_raw(const double *col, int64_t n, int64_t stride, double coef, double *out) {
    for (int64_t i = 0; i < n; ++i) out[i] = col[i * stride] * coef;
}

void effect_categorical(const double *col, int64_t n, int64_t stride, const Categories &c, const double *coefs,
                        double *out) {
    for (int64_t i = 0; i < n; ++i) {
        const int64_t code = category_code(col[i * stride], c);
        out[i] = code > 0 ? coefs[code] : 0.0;
    }
}

// Codes must stay below the length of coefs, as only the lower end is tested; coefs[0] is not
// read.
void effect_from_codes(const int64_t *codes, int64_t n, const double *coefs, double *out) {
    for (int64_t i = 0; i < n; ++i) out[i] = codes[i] > 0 ? coefs[codes[i]] : 0.0;
}

}  // namespace kernels
}  // namespace veltora
