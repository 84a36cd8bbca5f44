// The labels of numeric bins, "[a, b)" (the last bin "[a, b]"), that state exactly the rows they count. A bin
// counts the rows with a <= v < b (the last one v <= b too); an edge is printed with the fewest significant digits,
// four at least, for which no value of the feature lies between the printed and the true edge, so a reader who
// applies the printed interval finds the rows the bin counted. An edge that no shorter form keeps is printed in
// full (the shortest text that reads back as the edge itself). Four digits at least keep a printed edge near its
// bin: fewer would let an end edge drift to a round number far out (1935 printed as 1900 where no value lies
// between). Header only, no Python inside.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Does one of the n ascending values lie between a and b (in either order)? A value equal to the edge that the
// bin holds is no harm: with `closes_above` (the edge ends the last bin, v <= edge counts) the range is (lo, hi],
// else (v >= edge counts) it is [lo, hi).
inline bool value_between(const double *sorted, std::size_t n, double a, double b, bool closes_above) {
    const double lo = std::min(a, b), hi = std::max(a, b);
    if (lo == hi) return false;
    const double *first = closes_above ? std::upper_bound(sorted, sorted + n, lo) : std::lower_bound(sorted, sorted + n, lo);
    if (first == sorted + n) return false;
    return closes_above ? *first <= hi : *first < hi;
}

// The printed form of a bin edge over the ascending, NaN-free values of the feature (n of them).
inline std::string edge_text(double edge, const double *sorted, std::size_t n, bool closes_above) {
    if (!std::isfinite(edge)) return significant_text(edge, 1);
    for (int digits = 4; digits < 17; ++digits) {
        const std::string s = significant_text(edge, digits);
        const double printed = std::strtod(s.c_str(), nullptr);
        if (printed == edge || !value_between(sorted, n, printed, edge, closes_above)) return s;
    }
    return significant_text(edge, 17);  // reads back as the edge itself
}

// The label of bin k of the ne edges: "[a, b)", the last bin "[a, b]".
inline std::string interval_label(const double *edges, std::size_t ne, std::size_t k, const double *sorted, std::size_t n) {
    const bool last = k + 2 == ne;
    return "[" + edge_text(edges[k], sorted, n, false) + ", " + edge_text(edges[k + 1], sorted, n, last) + (last ? "]" : ")");
}

}  // namespace kernels
}  // namespace veltora
