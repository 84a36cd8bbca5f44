#include "onehot.hpp"

#include <algorithm>
#include <cmath>

namespace veltora {
namespace kernels {

int64_t category_code(double v, const Categories &c) {
    if (std::isnan(v)) return c.nan_code;
    const double *end = c.values + c.n_sorted;
    const double *it = std::lower_bound(c.values, end, v);
    if (it == end || *it != v) return -1;
    return static_cast<int64_t>(it - c.values);
}

void encode_rows(const double *X, int64_t n, int64_t rs, int64_t cs, const EncodeBlock *blocks, int64_t n_blocks,
                 double *out, int64_t out_width) {
    for (int64_t i = 0; i < n; ++i) {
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
            std::fill(dst, dst + blk.width, 0.0);
            const int64_t code = category_code(v, blk.cats);
            if (code > 0) dst[code] = 1.0;
        }
    }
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

void effect_from_codes(const int64_t *codes, int64_t n, const double *coefs, double *out) {
    for (int64_t i = 0; i < n; ++i) out[i] = codes[i] > 0 ? coefs[codes[i]] : 0.0;
}

}  // namespace kernels
}  // namespace veltora
