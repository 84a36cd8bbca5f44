// Kernels over 0/1 labels: thresholding scores into labels, the favourable-outcome sums of a protected and a
// reference group in one pass, and the share of equal labels. They read numpy buffers in their own element
// types, so a sweep over cut-offs converts nothing per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltora {
namespace kernels {

// Element types read as they are (U8 also stands for numpy's bool).
enum class Elem { F64, F32, I64, I32, I8, U8 };

// A contiguous buffer of n elements of one type; data may be null for "absent".
struct Typed {
    const void *data;
    Elem type;
};

// out[i] = 1 where score[i] > cut (strictly, compared in double precision), else 0. NaN scores give 0.
void threshold_labels(const double *score, std::size_t n, double cut, std::int8_t *out);
void threshold_labels(const float *score, std::size_t n, double cut, std::int8_t *out);

// The sums group_sums gives in [0..3], for the protected (gp) and the reference (gr) membership at once:
// [0] sum g, [1] sum g*F, [2] sum g*F*T, [3] sum g*T, with F = "(x > 0.5) is the favourable outcome" and
// T = "y equals y_favorable" (0 when y is absent). Rows are summed in order, as group_sums does, so the sums
// are the same to the last bit. Returns false, writing nothing, when a prediction x is NaN or outside [0, 1].
bool group_pair_sums(Typed x, Typed y, double y_favorable, Typed gp, Typed gr, std::size_t n, bool favorable_one,
                     double *p, double *r);

// Number of rows where a equals b. Returns false when a floating value of a or b is not a finite integer
// (not a label), leaving count unset.
bool equal_labels(Typed a, Typed b, std::size_t n, std::size_t *count);

}  // namespace kernels
}  // namespace veltora
