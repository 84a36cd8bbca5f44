// The labels the chart engine writes on a value axis with set ends. The engine labels a grid of nice steps
// and each end of the axis as the number itself: an end that is on the grid only up to a rounding error
// (0.35000000000000003) would be written digit by digit. Header only, no Python inside.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace veltora {
namespace kernels {

// The engine's label step over [lo, hi] in about `split` parts: 1, 2, 3, 5 or 10 times a power of ten,
// written as the decimal it stands for; 0 when the span is empty or not finite.
inline double engine_interval(double lo, double hi, double split) {
    const double raw = (hi - lo) / split;
    if (!(raw > 0) || !std::isfinite(raw)) return 0;
    const int exponent = static_cast<int>(std::floor(std::log10(raw)));
    const double exp10 = std::pow(10.0, exponent);
    const double f = raw / exp10;
    const double nf = f < 1.5 ? 1 : f < 2.5 ? 2 : f < 4 ? 3 : f < 7 ? 5 : 10;
    if (exponent >= 0) return nf * exp10;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", -exponent, nf * exp10);
    return std::strtod(buf, nullptr);
}

// Digits after the point of a step (0.05 -> 2, 20 -> 0).
inline int step_decimals(double step) {
    int d = 0;
    while (d < 15 && std::fabs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-9 * step * std::pow(10.0, d))
        ++d;
    return d;
}

// k * step as the shortest decimal the step's digits allow (what a reader writes: 0.35, 0.725).
inline double grid_value(double k, double step) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", step_decimals(step), k * step);
    return std::strtod(buf, nullptr);
}

// Is v a multiple of step, up to representation noise?
inline bool on_grid(double v, double step) {
    const double k = v / step;
    return std::fabs(k - std::round(k)) < 1e-6;
}

// An end on the grid whose number differs from the grid value only by a rounding error.
inline bool noisy_end(double v, double step) { return on_grid(v, step) && v != grid_value(std::round(v / step), step); }

// The label values over [lo, hi]: the grid values inside, each end written as its grid value when it is on the
// grid and left out when it is not (a stray label beside the grid). Empty when the span gives no grid.
inline std::vector<double> grid_labels(double lo, double hi, double step) {
    std::vector<double> out;
    if (!(step > 0) || !(lo <= hi)) return out;
    const double first = on_grid(lo, step) ? std::round(lo / step) : std::ceil(lo / step);
    const double last = on_grid(hi, step) ? std::round(hi / step) : std::floor(hi / step);
    for (double k = first; k <= last && out.size() < 1000; ++k) out.push_back(grid_value(k, step));
    return out;
}

}  // namespace kernels
}  // namespace veltora
