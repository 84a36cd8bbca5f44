// The labels of numeric bins, "[a, b)" (the last bin "[a, b]"), that hold exactly the rows they count, as a
// person writes them. Bin 0 counts every row below the first inner edge and the last bin every row from the last
// inner edge on, beyond the end edges too, so:
//  - an inner edge prints as the shortest number p with a < p <= b, a the greatest value below the edge and b the
//    smallest at or above it ("[p, ..." and "..., p)" then hold the rows the edge splits), the nearest to the edge
//    among equally short ones: 1954.4 between the years 1954 and 1955 prints 1955, 0.4 between 0 and 1 prints 1;
//  - an end edge prints as the farthest value counted where rows lie beyond it, rounded outward, else as the edge:
//    the shortest number within a thousandth of the values' span of it that holds every value counted (never
//    past a value it holds, never far from it): over values spanning 140, a smallest value 63.2345 gives
//    "[63.2, ..." and a largest 203.9987 "..., 204]";
//  - an edge with no value on one side prints within that same reach of the edge.
// Labels so made are ordered and distinct over the bins that hold rows. Header only, no Python inside.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace veltora {
namespace kernels {

// `v` rounded to `digits` significant digits, written as a reader writes it: positionally (1937, 0.1235, 10000),
// in exponent form only far from 1 (below 1e-4 or from 1e16 on).
inline std::string significant_text(double v, int digits) {
    char buf[512];
    if (!std::isfinite(v)) {
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
    const double rounded = std::strtod(buf, nullptr);
    if (rounded == 0) return "0";
    const int exponent = std::atoi(std::strchr(buf, 'e') + 1);  // after rounding: 9.96 to two digits is 1.0e+01
    if (exponent < -4 || exponent >= 16) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, rounded);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, digits - 1 - exponent), rounded);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {  // no trailing zeros after the point (1.0 -> 1)
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

// The decimal d0.d1d2... x 10^exponent (digits: first one not 0) written as significant_text writes numbers.
inline std::string decimal_text(std::string digits, int exponent) {
    digits.erase(std::max<std::size_t>(1, digits.find_last_not_of('0') + 1));
    if (exponent < -4 || exponent >= 16) {
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + e;
    }
    if (exponent < 0) return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return digits + std::string(whole - digits.size(), '0');
    return digits.substr(0, whole) + "." + digits.substr(whole);
}

// The range a printed edge may take: it must lie in it for the label to hold the rows it counts.
struct EdgeRange {
    double lo, hi;
    bool lo_open, hi_open;
    bool holds(double x) const { return (lo_open ? x > lo : x >= lo) && (hi_open ? x < hi : x <= hi); }
};

// The shortest number in the range, the nearest to `target` among equally short ones. A number is as long as the
// digits a person writes: its significant digits, and below 1 the zeros before them too (1 and 400 take one,
// 0.4 and 15 two, 0.05 three, 0 one), so 1 is shorter than 0.4 and integer data print integers. The numbers of
// length L or less are 0, the multiples of 10^(1-L) below 1 and the numbers of L significant digits from 1 on: the
// nearest of them to the target are the target cut to that many digits and the next one up. The target lies in
// the range, so the search ends at the latest with the target's own shortest text.
inline std::string shortest_in(const EdgeRange &r, double target) {
    if (!std::isfinite(target)) return significant_text(target, 1);
    if (target == 0) return "0";
    // Below 0 the range mirrors: the same digits, a minus sign.
    const bool negative = target < 0;
    const double t = std::fabs(target);
    const EdgeRange m = negative ? EdgeRange{-r.hi, -r.lo, r.hi_open, r.lo_open} : r;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.24e", t);  // 25 digits: cut to 17 or fewer, t's floor there
    std::string all(1, buf[0]);
    all.append(buf + 2, 24);
    const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
    for (int length = 1;; ++length) {
        const int d = length + std::min(exponent, 0);  // significant digits of the numbers of this length near t
        if (d > 17) break;
        std::string best;
        double best_gap = std::numeric_limits<double>::infinity();
        auto consider = [&](const std::string &text) {
            const double v = std::strtod(text.c_str(), nullptr);
            if (!m.holds(v)) return;
            const double gap = std::fabs(v - t);
            if (gap < best_gap) best_gap = gap, best = text;  // on a tie the one nearer 0 (seen first) stays
        };
        if (d <= 0) {  // t lies below every nonzero number of this length: 0 and 10^(1-length) around it
            consider("0");
            consider(decimal_text("1", 1 - length));
        } else {
            const std::string down = all.substr(0, static_cast<std::size_t>(d));
            consider(decimal_text(down, exponent));
            if (all.find_first_not_of('0', static_cast<std::size_t>(d)) != std::string::npos) {  // t lies above it
                std::string up = down;
                std::size_t i = up.size();
                while (i > 0 && up[i - 1] == '9') up[--i] = '0';
                if (i == 0) consider(decimal_text("1", exponent + 1));
                else {
                    ++up[i - 1];
                    consider(decimal_text(up, exponent));
                }
            }
        }
        if (!best.empty()) return negative && best != "0" ? "-" + best : best;
    }
    return significant_text(target, 17);  // reads back as the target itself
}

// A thousandth of the span of the finite values and the end edges: how far an end may be rounded outward, and how
// far from its edge an edge with no value on one side may print. `sorted`: n ascending values, no NaN.
inline double label_reach(const double *edges, std::size_t ne, const double *sorted, std::size_t n) {
    const double inf = std::numeric_limits<double>::infinity();
    double lo = ne ? edges[0] : inf, hi = ne ? edges[ne - 1] : -inf;
    const double *first = std::upper_bound(sorted, sorted + n, -inf), *end = std::lower_bound(sorted, sorted + n, inf);
    if (first < end) lo = std::min(lo, *first), hi = std::max(hi, end[-1]);
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) return 0.0;
    return hi * 1e-3 - lo * 1e-3;  // apart, so that no span overflows
}

// The printed form of an inner edge over the ascending, NaN-free values of the feature (n of them).
inline std::string edge_text(double edge, const double *sorted, std::size_t n, double reach) {
    if (!std::isfinite(edge)) return significant_text(edge, 1);
    const double inf = std::numeric_limits<double>::infinity();
    const double *at = std::lower_bound(sorted, sorted + n, edge);
    const bool below = at != sorted && at[-1] > -inf, above = at != sorted + n && *at < inf;
    EdgeRange r{below ? at[-1] : -inf, above ? *at : inf, true, false};
    if (!below || !above) {  // no value on one side: near the edge on both
        if (r.lo <= edge - reach) r = {edge - reach, r.hi, false, r.hi_open};
        if (r.hi >= edge + reach) r = {r.lo, edge + reach, r.lo_open, false};
    }
    return shortest_in(r, edge);
}

// The printed first edge of bin 0, which counts every value below its upper edge: the smallest value where one
// lies below the edge, else the edge, rounded down.
inline std::string lower_end_text(double edge, const double *sorted, std::size_t n, double reach) {
    const double t = n ? std::min(edge, sorted[0]) : edge;
    return shortest_in({t - reach, n ? std::min(t + reach, sorted[0]) : t + reach, false, false}, t);
}

// The printed last edge of the last bin, which counts every value from its lower edge on: the largest value where
// one lies beyond the edge, else the edge, rounded up.
inline std::string upper_end_text(double edge, const double *sorted, std::size_t n, double reach) {
    const double t = n ? std::max(edge, sorted[n - 1]) : edge;
    return shortest_in({n ? std::max(t - reach, sorted[n - 1]) : t - reach, t + reach, false, false}, t);
}

// The label of bin k of the ne edges over the values binned (ascending, no NaN): "[a, b)", the last bin "[a, b]".
inline std::string interval_label(const double *edges, std::size_t ne, std::size_t k, const double *sorted, std::size_t n) {
    const bool last = k + 2 == ne;
    const double reach = label_reach(edges, ne, sorted, n);
    const std::string lo = k == 0 ? lower_end_text(edges[0], sorted, n, reach) : edge_text(edges[k], sorted, n, reach);
    const std::string hi = last ? upper_end_text(edges[ne - 1], sorted, n, reach) : edge_text(edges[k + 1], sorted, n, reach);
    return "[" + lo + ", " + hi + (last ? "]" : ")");
}

}  // namespace kernels
}  // namespace veltora
