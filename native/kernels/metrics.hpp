// Whole-sample scores of (y, score, weight): the classification and regression metrics the validation tests
// compute many times per run, in one pass (AUC: one sort). Sums run in blocks over double lanes, totalled in
// extended precision, so that each score equals scikit-learn's to about 1e-15 relative. Plain C++ over buffers;
// w may be null (unit weights).
#pragma once

#include <cstddef>

namespace veltora {
namespace kernels {

// Weighted means: MSE, MAE and the Brier score (y - p)^2 with y the 1/0 positive indicator.
double mean_squared(const double *y, const double *p, const double *w, std::size_t n);
double mean_absolute(const double *y, const double *p, const double *w, std::size_t n);

// 1 - sum w (y - p)^2 / sum w (y - ybar)^2; a constant target gives 1 for a perfect fit, else 0.
double r2(const double *y, const double *p, const double *w, std::size_t n);

// Weighted mean of -(t log q + (1 - t) log(1 - q)), q = p clipped to [clip, 1 - clip], t the 1/0 indicator.
double log_loss(const double *t, const double *p, const double *w, std::size_t n, double clip);

// Area under the weighted ROC curve of the scores p for the 1/0 indicator t: the weighted share of
// (positive, negative) pairs ranked in order, a tie counting one half. One radix sort of the scores, each
// carrying its weight signed by its class.
// NaN unless both classes carry weight.
double roc_auc(const double *t, const double *p, const double *w, std::size_t n);

// The same without weights, from the scores of the positives and of the negatives, each sorted ascending (by
// any sort: equal values, -0 and +0 included, are ties). One merge; NaN when a side is empty.
double roc_auc_sorted(const double *pos, std::size_t npos, const double *neg, std::size_t nneg);

// Weighted share of rows where a equals b.
double accuracy(const double *a, const double *b, const double *w, std::size_t n);

// F1 of the label pos: 2 tp / (2 tp + fp + fn) over weighted counts; 0 when no row is positive on either side.
double f1(const double *y, const double *p, double pos, const double *w, std::size_t n);

}  // namespace kernels
}  // namespace veltora
