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

// The values a value axis over data [lo, hi] does not pass: 0, from data on one side of it, and 1 (-1), from
// data within [-1, 1] (scores, shares, probabilities and correlations are bounded by 1). Without such a bound,
// -inf and inf.
inline void data_bounds(double lo, double hi, double *floor_at, double *ceil_at) {
    *floor_at = -INFINITY, *ceil_at = INFINITY;
    if (!(lo <= hi)) return;
    if (lo >= 0) *floor_at = 0;
    if (hi <= 0) *ceil_at = 0;
    if (lo >= -1 && hi <= 1) *floor_at = std::max(*floor_at, -1.0), *ceil_at = std::min(*ceil_at, 1.0);
}

// A value axis' ends and label step.
struct AxisGrid {
    double lo, hi, step;  // step 0: the span gives no grid
};

// The ends and step of a value axis over [lo, hi] (split: the parts the engine aims at). An end marked fixed
// (a caller's limit, or a bound of the data) stays where it is; a free end moves out to the multiple of the step
// around it, but not past `floor_at` / `ceil_at`, where it stops and is fixed. The step is the engine's for the
// span when the fixed ends are its multiples; else the step of 1, 2, 2.5 or 5 times a power of ten that cuts
// the span into the parts nearest `split` (2 to 10 of them) and has the fixed ends among its multiples, or,
// where no such step exists, stands each fixed end at least 0.4 of a step from the multiples inside it (the
// engine labels the multiples and both ends: nearer, an end would crowd its neighbour). The engine's step when
// neither exists.
inline AxisGrid grid_ends(double lo, double hi, bool fix_lo, bool fix_hi, double floor_at = -INFINITY,
                          double ceil_at = INFINITY, double split = 5) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return {lo, hi, 0};
    if (!(split > 0)) split = 5;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto outward = [&](double s) -> AxisGrid {
            const double a = fix_lo ? lo : std::max(grid_value(std::floor(lo / s + 1e-9), s) + 0.0, floor_at);
            const double b = fix_hi ? hi : std::min(grid_value(std::ceil(hi / s - 1e-9), s) + 0.0, ceil_at);
            return {a, b, s};
        };
        auto clear_of_grid = [&](double end, double s, bool lower) {  // an off-grid end this far from the grid
            if (on_grid(end, s)) return true;
            const double k = lower ? std::ceil(end / s) : std::floor(end / s);
            return std::fabs(end - k * s) >= 0.4 * s - 1e-9 * s;
        };
        const double engine = engine_interval(lo, hi, split);
        if (!(engine > 0)) return {lo, hi, 0};
        AxisGrid g = outward(engine);
        if ((fix_lo || fix_hi) && !((!fix_lo || on_grid(lo, engine)) && (!fix_hi || on_grid(hi, engine)))) {
            const int e0 = static_cast<int>(std::floor(std::log10(engine)));
            bool found = false;
            for (int pass = 0; pass < 2 && !found; ++pass) {
                double best = INFINITY;
                for (int e = e0 - 2; e <= e0 + 1; ++e)
                    for (double m : {1.0, 2.0, 2.5, 5.0}) {
                        char buf[64];
                        std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 1 - e), m * std::pow(10.0, e));
                        const double s = std::strtod(buf, nullptr);
                        const bool ok = pass == 0 ? (!fix_lo || on_grid(lo, s)) && (!fix_hi || on_grid(hi, s))
                                                  : (!fix_lo || clear_of_grid(lo, s, true)) && (!fix_hi || clear_of_grid(hi, s, false));
                        if (!ok) continue;
                        const AxisGrid c = outward(s);
                        const double parts = (c.hi - c.lo) / s;
                        if (parts < 2 - 1e-9 || parts > 10 + 1e-9) continue;
                        const double score = std::fabs(std::log(parts / split));
                        if (score < best - 1e-12) best = score, g = c, found = true;
                    }
            }
        }
        // A free end that met a bound stops there, fixed; the step is chosen again for it.
        const bool stop_lo = !fix_lo && g.lo == floor_at && grid_value(std::floor(lo / g.step + 1e-9), g.step) < floor_at;
        const bool stop_hi = !fix_hi && g.hi == ceil_at && grid_value(std::ceil(hi / g.step - 1e-9), g.step) > ceil_at;
        if (!stop_lo && !stop_hi) return g;
        if (stop_lo) lo = floor_at, fix_lo = true;
        if (stop_hi) hi = ceil_at, fix_hi = true;
    }
    return {lo, hi, engine_interval(lo, hi, split)};
}

}  // namespace kernels
}  // namespace veltora
