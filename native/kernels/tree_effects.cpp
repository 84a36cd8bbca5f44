#include "tree_effects.hpp"

#include "parallel.hpp"
#include "spread.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kernels {
namespace tree_effects {

namespace {

inline double as_compared(double x, bool f32) { return f32 ? static_cast<double>(static_cast<float>(x)) : x; }

// Interval index of v among the sorted edges: the number of edges strictly below v; NaN gives K + 1.
// Branch-free lower bound: the rows come in no particular order, so predicted branches would mostly miss.
inline size_t interval_of(const std::vector<double> &edges, double v) {
    if (std::isnan(v)) return edges.size() + 1;
    size_t n = edges.size();
    if (n == 0) return 0;
    const double *base = edges.data();
    while (n > 1) {
        const size_t half = n / 2;
        // An index computed from the comparison (no conditional jump, no conditional move to mispredict).
        base += static_cast<size_t>(base[half - 1] < v) * half;
        n -= half;
    }
    return static_cast<size_t>(base - edges.data()) + static_cast<size_t>(*base < v);
}

inline double branch_share(const Forest &f, int32_t node, int32_t child) {
    const double c = f.cover[node];
    if (!(c > 0.0)) return 0.5;  // no cover recorded: split evenly
    return f.cover[child] / c;
}

struct Walk {
    const Forest &f;
    int32_t j;                        // the feature whose effect is computed
    const std::vector<int64_t> &pos;  // per node: edge index of its threshold (splits on j only)
    std::vector<double> &diff;        // difference array over the K + 1 intervals (size K + 2)
    double &nan_sum;

    // Intervals lo..hi (inclusive) and the NaN pseudo-interval (nan_ok) still reach `node` with weight w.
    void go(int32_t node, double w, int64_t lo, int64_t hi, bool nan_ok) {
        if (w == 0.0) return;
        const int32_t fj = f.feature[node];
        if (fj < 0) {
            const double v = w * f.value[node];
            if (lo <= hi) {
                diff[lo] += v;
                diff[hi + 1] -= v;
            }
            if (nan_ok) nan_sum += v;
            return;
        }
        const int32_t L = f.left[node], R = f.right[node];
        if (fj == j) {
            const int64_t t = pos[node];  // interval k goes left iff k <= t
            const bool nl = f.nan_left[node] != 0;
            const int64_t llo = lo, lhi = std::min(hi, t), rlo = std::max(lo, t + 1), rhi = hi;
            if (llo <= lhi || (nan_ok && nl)) go(L, w, llo, lhi, nan_ok && nl);
            if (rlo <= rhi || (nan_ok && !nl)) go(R, w, rlo, rhi, nan_ok && !nl);
        } else {
            go(L, w * branch_share(f, node, L), lo, hi, nan_ok);
            go(R, w * branch_share(f, node, R), lo, hi, nan_ok);
        }
    }
};

double tree_expectation(const Forest &f, int32_t node, double w) {
    if (f.feature[node] < 0) return w * f.value[node];
    const int32_t L = f.left[node], R = f.right[node];
    return tree_expectation(f, L, w * branch_share(f, node, L)) + tree_expectation(f, R, w * branch_share(f, node, R));
}

// Nodes of one tree in depth-first order (the arrays of one tree need not be contiguous).
void collect(const Forest &f, int32_t node, std::vector<int32_t> &out) {
    out.push_back(node);
    if (f.feature[node] >= 0) {
        collect(f, f.left[node], out);
        collect(f, f.right[node], out);
    }
}

}  // namespace

const char *check(const Forest &f, int64_t p) {
    const int64_t n = f.n_nodes();
    if (f.threshold.size() != static_cast<size_t>(n) || f.left.size() != static_cast<size_t>(n) ||
        f.right.size() != static_cast<size_t>(n) || f.value.size() != static_cast<size_t>(n) ||
        f.cover.size() != static_cast<size_t>(n) || f.nan_left.size() != static_cast<size_t>(n))
        return "node arrays of different lengths";
    for (int64_t r : f.roots)
        if (r < 0 || r >= n) return "tree root out of range";
    for (int64_t i = 0; i < n; ++i) {
        if (f.feature[i] < 0) continue;
        if (f.feature[i] >= p) return "split on a column that X does not have";
        // Children come after their parent, so a walk always ends.
        if (f.left[i] <= i || f.left[i] >= n || f.right[i] <= i || f.right[i] >= n) return "child index out of range";
        if (std::isnan(f.threshold[i])) return "split threshold is NaN";
    }
    return "";
}

void predict(const Forest &f, const double *X, int64_t n, int64_t p, double *out) {
    for (int64_t i = 0; i < n; ++i) {
        const double *row = X + i * p;
        double s = 0.0;
        for (int64_t r : f.roots) {
            int32_t node = static_cast<int32_t>(r);
            while (f.feature[node] >= 0) {
                const double v = as_compared(row[f.feature[node]], f.f32);
                const bool go_left = std::isnan(v) ? f.nan_left[node] != 0 : v <= f.threshold[node];
                node = go_left ? f.left[node] : f.right[node];
            }
            s += f.value[node];
        }
        out[i] = s;
    }
}

std::vector<Effect> main_effects(const Forest &f, int64_t p, double *expectation) {
    std::vector<Effect> effects(static_cast<size_t>(p));
    const int64_t n = f.n_nodes();
    // Edges: the distinct thresholds of each feature.
    for (int64_t i = 0; i < n; ++i)
        if (f.feature[i] >= 0) effects[f.feature[i]].edges.push_back(f.threshold[i]);
    for (auto &e : effects) {
        std::sort(e.edges.begin(), e.edges.end());
        e.edges.erase(std::unique(e.edges.begin(), e.edges.end()), e.edges.end());
    }
    std::vector<int64_t> pos(static_cast<size_t>(n), -1);
    for (int64_t i = 0; i < n; ++i) {
        const int32_t fj = f.feature[i];
        if (fj < 0) continue;
        const auto &ed = effects[fj].edges;
        pos[i] = std::lower_bound(ed.begin(), ed.end(), f.threshold[i]) - ed.begin();
    }
    std::vector<std::vector<double>> diff(static_cast<size_t>(p));
    std::vector<double> nan_sum(static_cast<size_t>(p), 0.0);
    for (int64_t j = 0; j < p; ++j) diff[j].assign(effects[j].edges.size() + 2, 0.0);

    double total = 0.0;
    std::vector<int32_t> nodes;
    std::vector<int32_t> used;
    for (int64_t r : f.roots) {
        const int32_t root = static_cast<int32_t>(r);
        const double mean = tree_expectation(f, root, 1.0);
        total += mean;
        nodes.clear();
        collect(f, root, nodes);
        used.clear();
        for (int32_t i : nodes)
            if (f.feature[i] >= 0) used.push_back(f.feature[i]);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (int32_t j : used) {
            const int64_t K = static_cast<int64_t>(effects[j].edges.size());
            Walk w{f, j, pos, diff[j], nan_sum[j]};
            w.go(root, 1.0, 0, K, true);
            // This tree's share of the expectation is reported once, in `expectation`.
            diff[j][0] -= mean;
            diff[j][K + 1] += mean;
            nan_sum[j] -= mean;
        }
    }
    for (int64_t j = 0; j < p; ++j) {
        Effect &e = effects[j];
        const size_t K = e.edges.size();
        e.values.assign(K + 1, 0.0);
        double run = 0.0;
        for (size_t k = 0; k <= K; ++k) {
            run += diff[j][k];
            e.values[k] = run;
        }
        e.missing = nan_sum[j];
    }
    *expectation = total;
    return effects;
}

void moments(const std::vector<Effect> &effects, const double *X, int64_t n, int64_t p, bool f32, double *mean,
             double *var) {
    // Features are independent and each is summed in a fixed order (spread.hpp's two passes over its effect per
    // row), so the figures do not depend on the threads.
    unsigned threads = std::thread::hardware_concurrency();
    if (n * p < (int64_t(1) << 16)) threads = 1;  // too little work to pay for starting threads
    veltora::kernels::for_each_task(static_cast<size_t>(p), threads, [&](size_t j, size_t) {
        std::vector<double> v(static_cast<size_t>(n));
        lookup(effects[j], X + j, n, p, f32, v.data());
        const veltora::kernels::Spread s = veltora::kernels::spread(v.data(), v.size());
        mean[j] = n > 0 ? s.mean : 0.0;
        var[j] = n > 0 ? s.var() : 0.0;
    });
}

void lookup(const Effect &e, const double *x, int64_t n, int64_t stride, bool f32, double *out) {
    for (int64_t i = 0; i < n; ++i) {
        const size_t k = interval_of(e.edges, as_compared(x[i * stride], f32));
        out[i] = k <= e.edges.size() ? e.values[k] : e.missing;
    }
}

}  // namespace tree_effects
}  // namespace kernels
