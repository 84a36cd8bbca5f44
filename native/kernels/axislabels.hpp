// The labels the chart engine writes on a value axis with set ends. The engine labels a grid of nice steps
// and each end of the axis as the number itself: an end that differs from a short number only by a rounding
// error (0.35000000000000003) would be written digit by digit. Header only, no Python inside.
#pragma once

#include <algorithm>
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

// A number as a reader writes an axis end: four significant digits, every digit before the point kept.
inline double short_value(double v) {
    if (!std::isfinite(v) || v == 0) return v;
    const int decimals = std::max(0, std::min(15, 3 - static_cast<int>(std::floor(std::log10(std::fabs(v))))));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return std::strtod(buf, nullptr);
}

// An axis end as an option writes it: a number that twelve significant digits hold to within a billionth of
// the axis span is written with those digits (0.35000000000000003 becomes 0.35, which moves it by 3e-17), so
// that an engine which writes an end as the number itself writes it short.
inline double written_end(double v, double span) {
    if (!std::isfinite(v) || v == 0) return v;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12g", v);
    const double s = std::strtod(buf, nullptr);
    return std::fabs(s - v) <= 1e-9 * std::fabs(span) ? s : v;
}

// An end whose number differs from the short one only by a rounding error: the engine would write it out
// digit by digit (0.35000000000000003).
inline bool noisy_end(double v) {
    const double s = short_value(v);
    return s != v && std::fabs(s - v) <= 1e-9 * std::max(1.0, std::fabs(v));
}

// The label values over [lo, hi]: the grid values inside, and each end written short when it is on the grid
// or at least 0.4 of a step from its neighbour on the grid (nearer, it would crowd that label: left out).
// Empty when the span gives no grid.
inline std::vector<double> grid_labels(double lo, double hi, double step) {
    std::vector<double> out;
    if (!(step > 0) || !(lo < hi)) return out;
    const double first = on_grid(lo, step) ? std::round(lo / step) : std::ceil(lo / step);
    const double last = on_grid(hi, step) ? std::round(hi / step) : std::floor(hi / step);
    if (!on_grid(lo, step) && first * step - lo >= 0.4 * step) out.push_back(short_value(lo));
    for (double k = first; k <= last && out.size() < 1000; ++k) out.push_back(grid_value(k, step));
    if (!on_grid(hi, step) && hi - last * step >= 0.4 * step) out.push_back(short_value(hi));
    return out;
}

}  // namespace kernels
}  // namespace veltora
