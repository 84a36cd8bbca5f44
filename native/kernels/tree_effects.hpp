// Main effects of an additive tree ensemble, read from the trees' structure and node covers.
//
// Every split is normalised to "go left iff v <= threshold", where v is the input value, first rounded to
// float32 when the library compares in single precision. A missing value (NaN) follows the node's
// missing direction.
//
// The main effect of feature j is the sum over the trees of the tree's expectation given x_j, taking the
// other features' branches in proportion to the node covers (sample counts, or hessian sums), minus the
// tree's overall expectation. It is piecewise constant between the sorted distinct thresholds on j.
#pragma once

#include <cstdint>
#include <vector>

namespace kernels {
namespace tree_effects {

// A forest as flat node arrays; children are absolute node indices, -1 marks a leaf.
struct Forest {
    std::vector<int32_t> feature;    // split feature (column position), -1 at a leaf
    std::vector<double> threshold;   // left iff v <= threshold
    std::vector<int32_t> left, right;
    std::vector<double> value;       // leaf output, already scaled (learning rate, 1/n_trees, ...)
    std::vector<double> cover;       // node sample count or weight
    std::vector<uint8_t> nan_left;   // direction of a missing value
    std::vector<int64_t> roots;      // root node of each tree
    bool f32 = false;                // inputs are compared as float32

    int32_t add_node(int32_t f, double thr, double val, double cov, bool nl) {
        feature.push_back(f);
        threshold.push_back(thr);
        left.push_back(-1);
        right.push_back(-1);
        value.push_back(val);
        cover.push_back(cov);
        nan_left.push_back(nl ? 1 : 0);
        return static_cast<int32_t>(feature.size() - 1);
    }
    int64_t n_nodes() const { return static_cast<int64_t>(feature.size()); }
};

// One feature's main effect: values[k] holds on the interval (edges[k-1], edges[k]] (edges[-1] = -inf,
// edges[K] = +inf); `missing` at NaN.
struct Effect {
    std::vector<double> edges;
    std::vector<double> values;
    double missing = 0.0;
};

// Structural checks: child indices in range, features in [0, p), finite thresholds. Returns an empty
// text when the forest is sound, else what is wrong.
const char *check(const Forest &forest, int64_t p);

// Sum of the trees' outputs for each row of the row-major n x p matrix X.
void predict(const Forest &forest, const double *X, int64_t n, int64_t p, double *out);

// Main effects of features 0..p-1 (uncentred) and the sum over the trees of their expectations.
std::vector<Effect> main_effects(const Forest &forest, int64_t p, double *expectation);

// Per feature the mean and the variance (divisor n) of its effect over the rows of X.
void moments(const std::vector<Effect> &effects, const double *X, int64_t n, int64_t p, bool f32, double *mean,
             double *var);

// The effect of one column: out[i] = effect(X[i * stride]).
void lookup(const Effect &effect, const double *x, int64_t n, int64_t stride, bool f32, double *out);

}  // namespace tree_effects
}  // namespace kernels
