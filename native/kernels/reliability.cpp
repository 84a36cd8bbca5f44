#include "reliability.hpp"

#include <algorithm>
#include <cmath>

namespace veltora {
namespace kernels {

namespace {

// numpy's order of floats: NaN after every number, NaN equal to NaN.
inline bool less_nan_last(double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; }

struct Point {
    std::int64_t x, y;
};

// z of (a - o) x (b - o). Coordinates are row counts, so the products stay far below 2^63.
inline std::int64_t cross(const Point &o, const Point &a, const Point &b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

inline double slope(const Point &from, const Point &to) {
    return static_cast<double>(to.y - from.y) / static_cast<double>(to.x - from.x);
}

}  // namespace

VennAbers venn_abers(const double *score, const std::uint8_t *positive, std::size_t n) {
    VennAbers va;
    std::vector<std::pair<double, std::uint8_t>> rows(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = {score[i], static_cast<std::uint8_t>(positive[i] != 0)};
    // NaN last (as one score), numbers ascending.
    const auto nan_from = std::partition(rows.begin(), rows.end(), [](const auto &r) { return !std::isnan(r.first); });
    std::sort(rows.begin(), nan_from, [](const auto &a, const auto &b) { return a.first < b.first; });

    // The cumulative-sum diagram: point r is (W_r, P_r), ties pooled into one point.
    std::vector<Point> d{{0, 0}};
    d.reserve(n + 1);
    va.scores.reserve(n);
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        std::int64_t pos = 0;
        while (j < n && !less_nan_last(rows[i].first, rows[j].first)) pos += rows[j++].second;
        va.scores.push_back(rows[i].first);
        d.push_back({d.back().x + static_cast<std::int64_t>(j - i), d.back().y + pos});
        i = j;
    }
    const std::size_t k = va.scores.size();

    // A(i): the smallest slope from (W_i, P_i) to the points (W_j + 1, P_j + 1), j > i. They all lie to its
    // right, so the smallest slope touches their lower hull, where the slopes from the point fall, then rise.
    // The hull grows leftwards as i falls; `hull` holds it right to left (back = leftmost).
    std::vector<double> A(k);
    std::vector<Point> hull;
    hull.reserve(k);
    for (std::size_t i = k; i-- > 0;) {
        const Point p{d[i + 1].x + 1, d[i + 1].y + 1};
        while (hull.size() >= 2 && cross(p, hull[hull.size() - 1], hull[hull.size() - 2]) <= 0) hull.pop_back();
        hull.push_back(p);
        const Point o = d[i];
        const std::size_t m = hull.size();  // vertex t from the left is hull[m - 1 - t]
        std::size_t lo = 0, hi = m - 1;
        while (lo < hi) {  // first t whose right neighbour is seen no lower (slope from o does not fall)
            const std::size_t mid = (lo + hi) / 2;
            if (cross(o, hull[m - 1 - mid], hull[m - 2 - mid]) >= 0) hi = mid;
            else lo = mid + 1;
        }
        A[i] = slope(o, hull[m - 1 - lo]);
    }

    // B(i): the largest slope from the points (W_j, P_j), j < i, to (W_i + 1, P_i). They all lie to its left,
    // so that slope touches their lower hull too, where the slopes rise, then fall. The hull grows rightwards.
    std::vector<double> B(k + 1, 0.0);
    hull.clear();
    for (std::size_t i = 1; i <= k; ++i) {
        const Point p = d[i - 1];
        while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull[hull.size() - 1], p) <= 0) hull.pop_back();
        hull.push_back(p);
        const Point o{d[i].x + 1, d[i].y};
        std::size_t lo = 0, hi = hull.size() - 1;
        while (lo < hi) {  // first vertex whose right neighbour gives no larger slope to o
            const std::size_t mid = (lo + hi) / 2;
            if (cross(o, hull[mid + 1], hull[mid]) >= 0) hi = mid;
            else lo = mid + 1;
        }
        B[i] = std::max(0.0, slope(hull[lo], o));
    }

    va.f1.assign(k + 1, 0.0);
    double run = 0.0;
    for (std::size_t r = 0; r <= k; ++r) {
        if (r < k && A[r] > run) run = A[r];
        va.f1[r] = run;
    }
    va.f0.assign(k + 1, 0.0);
    run = 1.0;
    for (std::size_t r = k + 1; r-- > 0;) {
        if (B[r] < run) run = B[r];
        va.f0[r] = run;
    }
    return va;
}

void venn_abers_lookup(const VennAbers &va, const double *s, std::size_t m, double *p0, double *p1) {
    const auto b = va.scores.begin(), e = va.scores.end();
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t above = std::upper_bound(b, e, s[i], less_nan_last) - b;  // #{u <= s}
        const bool equal = above > 0 && !less_nan_last(va.scores[above - 1], s[i]);
        p0[i] = va.f0[above];
        p1[i] = va.f1[equal ? above - 1 : above];  // #{u < s}
    }
}

void conformal_scores(const double *residual, const double *qlow, const double *qhigh, std::size_t n, double *out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double a = qlow[i] - residual[i], b = residual[i] - qhigh[i];
        out[i] = (std::isnan(a) || std::isnan(b)) ? NAN : std::max(a, b);
    }
}

void conformal_bounds(const double *pred, const double *qlow, const double *qhigh, double q, std::size_t n,
                      double *low, double *high) {
    for (std::size_t i = 0; i < n; ++i) {
        low[i] = pred[i] + qlow[i] - q;
        high[i] = pred[i] + qhigh[i] + q;
    }
}

void interval_outcomes(const double *low, const double *high, const double *y, std::size_t n, bool *covered,
                       double *width) {
    for (std::size_t i = 0; i < n; ++i) {
        covered[i] = (high[i] - y[i] >= 0) && (low[i] - y[i] <= 0);
        width[i] = std::fabs(high[i] - low[i]);
    }
}

}  // namespace kernels
}  // namespace veltora
