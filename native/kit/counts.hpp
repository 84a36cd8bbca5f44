// Counts that set the size of what is built from a caller's values (bins, grid steps, per-group items).
#pragma once

#include <kit/kit.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

// Past the number of values such counts mostly build what stays empty; up to this floor they are taken as
// given, so the usual small counts work on short inputs.
constexpr int64_t kCountFloor = 10000;

// A count that sets the size of what is cut from `n` values: int_arg, at least `lo` and at most the larger of `n`
// and kCountFloor, else a ValueError naming `arg`, the limit and `n`, before anything is made.
inline int64_t count_arg(py::handle v, const char *arg, int64_t lo, int64_t n) {
    const int64_t r = int_arg(v, arg), hi = std::max(n, kCountFloor);
    if (r < lo || r > hi)
        throw py::value_error(std::string("Argument '") + arg + "' must be between " + std::to_string(lo) + " and " +
                              std::to_string(hi) + " for " + std::to_string(n) + " value" + (n == 1 ? "" : "s") +
                              ", got " + std::to_string(r));
    return r;
}

// A count of quantiles (a grid over the values' quantiles): past the distinct values it only repeats them, so the
// caller caps it there instead of refusing it; only its lower bound is checked here, with the same wording.
inline int64_t count_arg(py::handle v, const char *arg, int64_t lo) {
    const int64_t r = int_arg(v, arg);
    if (r < lo)
        throw py::value_error(std::string("Argument '") + arg + "' must be at least " + std::to_string(lo) + ", got " +
                              std::to_string(r));
    return r;
}

// A number of rows to draw (sample_size, baseline_sample_size): int_arg of at least 1, else a ValueError naming
// `arg` (numpy would draw nothing, or fail on a negative dimension, naming neither). None passes where the caller
// takes it for every row (`none_ok`), and is returned as -1.
inline int64_t rows_arg(py::handle v, const char *arg, bool none_ok = true) {
    if (none_ok && v.is_none()) return -1;
    const int64_t r = int_arg(v, arg);
    if (r < 1)
        throw py::value_error(std::string(arg) + " must be at least 1 (a number of rows" +
                              (none_ok ? "; None takes every row" : "") + "), got " + std::to_string(r));
    return r;
}

// The most items an input may hold that picks among, or gives one item per, `n` things (the features of a data
// set, the points of a plot): past both `n` and kCountFloor its items can only repeat or go unused, so a longer
// input (an endless iterator above all) is refused by `kit::items(v, "name", items_limit(n))` before it fills the
// memory: "Argument 'name' has more than ... items".
inline std::size_t items_limit(std::size_t n) { return std::max(n, static_cast<std::size_t>(kCountFloor)); }

}  // namespace kit
