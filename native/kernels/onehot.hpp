// One-hot encoding with a reference level, and per-feature linear effects, over raw row-major buffers.
//
// A categorical column is looked up among its sorted categories (a trailing NaN category allowed); the code
// of the first category and of unseen values writes zeros, so the first category is the reference level.
#pragma once

#include <cstdint>

namespace veltora {
namespace kernels {

// Sorted categories of one column: `sorted` finite/infinite values ascending, then optionally NaN.
struct Categories {
    const double *values = nullptr;
    int64_t n_sorted = 0;   // values before the NaN category
    int64_t nan_code = -1;  // code of the NaN category, or -1 when NaN was not seen
};

// Code of v among the categories (0..k-1), or -1 when v was not seen.
int64_t category_code(double v, const Categories &c);

// One output block of the encoded matrix.
struct EncodeBlock {
    int64_t src_col = 0;  // column of the raw matrix
    int64_t out_col = 0;  // first column of the block in the output
    int64_t width = 1;    // 1 for a raw (copied) column; the number of categories otherwise
    bool categorical = false;
    Categories cats;
};

// Encode n rows of X (element strides rs, cs) into out (n x out_width, row-major) in one pass; large
// outputs are split by rows over a few threads (same result).
void encode_rows(const double *X, int64_t n, int64_t rs, int64_t cs, const EncodeBlock *blocks, int64_t n_blocks,
                 double *out, int64_t out_width);

// One-hot block (n x k, row-major) from precomputed codes (-1 or 0 give a zero row).
void onehot_from_codes(const int64_t *codes, int64_t n, int64_t k, double *out);

// Effect of one feature per row: x * coef for a raw column; coefs[code] for a categorical one (0 for the
// reference level and for unseen values). `col` has element stride `stride`.
void effect_raw(const double *col, int64_t n, int64_t stride, double coef, double *out);
void effect_categorical(const double *col, int64_t n, int64_t stride, const Categories &c, const double *coefs,
                        double *out);
void effect_from_codes(const int64_t *codes, int64_t n, const double *coefs, double *out);

}  // namespace kernels
}  // namespace veltora
