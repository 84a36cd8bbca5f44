"""Box plot of 1,000,000 rows in 5 labels x 100 categories.

The reference is the per-cell mask route in numpy (one boolean mask per label and category, np.quantile,
np.median and the outlier test per cell), measured in the same run on the same arrays. Runs are warmed up and
interleaved; min and median of the repeats.
"""
import statistics
import time

import numpy as np

from veltora import plotvane

ROWS, LABELS, CATS, REPEATS = 1_000_000, 5, 100, 5


def numpy_cells(x, y, label):
    out = []
    for lab in dict.fromkeys(label.tolist()):
        for c in np.unique(x):
            v = y[(label == lab) & (x == c)]
            q1, q2, q3 = np.quantile(v, 0.25), np.median(v), np.quantile(v, 0.75)
            iqr = q3 - q1
            hi = min(v.max(), q3 + 1.5 * iqr)
            lo = max(v.min(), q1 - 1.5 * iqr)
            out.append(([lo, q1, q2, q3, hi], v[(v < lo) | (v > hi)]))
    return out


def main():
    rng = np.random.default_rng(0)
    x = rng.integers(0, CATS, size=ROWS).astype(float)
    y = rng.standard_t(3, size=ROWS)
    label = rng.choice([f"l{i}" for i in range(LABELS)], size=ROWS)
    routes = {"whiskerview": lambda: plotvane.whiskerview(x, y, label=label),
              "numpy per-cell masks": lambda: numpy_cells(x, y, label)}
    for f in routes.values():
        f()
    times = {k: [] for k in routes}
    for _ in range(REPEATS):
        for k, f in routes.items():
            t0 = time.perf_counter()
            f()
            times[k].append(time.perf_counter() - t0)
    print(f"{ROWS:,} rows, {LABELS} labels x {CATS} categories, {REPEATS} repeats (interleaved)")
    for k, t in times.items():
        print(f"  {k:22s} min {min(t):.3f} s  median {statistics.median(t):.3f} s")
    print(f"  speed-up over the per-cell mask route: min {min(times['numpy per-cell masks']) / min(times['whiskerview']):.1f}x, "
          f"median {statistics.median(times['numpy per-cell masks']) / statistics.median(times['whiskerview']):.1f}x")


if __name__ == "__main__":
    main()
