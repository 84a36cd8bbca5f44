"""Plot functions on large inputs, each against a numpy reference measured in the same run.

- columnview, 2,000 categories x 5 labels with a tenth of the cells missing: the whole call (grid completion
  and lining up in native kernels, linear in cells) against a vectorised numpy grid completion and line-up.
- smoothview on 1,000,000 values: the whole call against scipy's gaussian_kde evaluated on the same grid.
- density curves where the grid, not the values, is the work: calculate_density_curve of 3 values on 10,000
  points (the most its count allows), and smoothview of 20,000 values in 200 groups, each against scipy's
  gaussian_kde made and evaluated on the same grids (wall and CPU time: threads must not cost more than they save).
- dotfield on 1,000,000 points with sampling: the whole call against numpy building the same sample table and
  drawing 500 rows at random.
Routes are warmed up, then interleaved; min and median of the repeats are printed.
"""
import os
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import veltora.plotvane as pv  # noqa: E402
from common.timing import compare  # noqa: E402
from common.timing import report as report_cpu  # noqa: E402


def measure(routes, repeat):
    times = {name: [] for name in routes}
    for fn in routes.values():
        fn()  # warm up
    for _ in range(repeat):
        for name, fn in routes.items():
            t = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t)
    return times


def report(title, times, ours, ref):
    print(title)
    for name, ts in times.items():
        print(f"  {name:<34} min {min(ts) * 1e3:9.1f} ms   median {statistics.median(ts) * 1e3:9.1f} ms")
    print(f"  ratio {ours} / {ref}: {min(times[ours]) / min(times[ref]):.2f} (min), "
          f"{statistics.median(times[ours]) / statistics.median(times[ref]):.2f} (median)")


def bar_rows(n_cats):
    rng = np.random.default_rng(0)
    cats = np.array([f"c{i:05d}" for i in range(n_cats)])
    x = np.repeat(cats, 5)
    label = np.tile(np.array(list("abcde")), n_cats)
    keep = rng.random(x.size) > 0.1
    return x[keep], rng.random(keep.sum()), label[keep]


def bars():
    rng = np.random.default_rng(0)
    cats = np.array([f"c{i:04d}" for i in range(2000)])
    x = np.repeat(cats, 5)
    label = np.tile(np.array(list("abcde")), 2000)
    keep = rng.random(x.size) > 0.1
    x, label = x[keep], label[keep]
    y = rng.random(x.size)

    def numpy_grid():
        ux, xc = np.unique(x, return_inverse=True)
        ul, lc = np.unique(label, return_inverse=True)
        present = np.zeros(ux.size * ul.size, bool)
        present[xc * ul.size + lc] = True
        miss = np.flatnonzero(~present)
        gx = np.append(x, ux[miss // ul.size])
        gl = np.append(label, ul[miss % ul.size])
        gy = np.append(y, np.zeros(miss.size))
        ux, xc = np.unique(gx, return_inverse=True)
        ul, first_idx, lc = np.unique(gl, return_index=True, return_inverse=True)
        order = np.lexsort((np.arange(gx.size), xc, lc))  # first row of each (label, x) cell
        cell = lc[order] * ux.size + xc[order]
        head = np.r_[True, cell[1:] != cell[:-1]]
        table = np.full(ul.size * ux.size, -1)
        table[cell[head]] = order[head]
        g0 = lc[np.sort(first_idx)[0]]
        positions = xc[lc == g0]
        return [gy[table[g * ux.size + positions]] for g in range(ul.size)]

    fig = pv.columnview(x, y, label)
    assert len(fig.series) == 5 and all(len(s.data) == 2000 for s in fig.series)
    times = measure({"columnview (whole call)": lambda: pv.columnview(x, y, label),
                     "numpy grid + line-up": numpy_grid}, repeat=7)
    report("columnview: 2,000 categories x 5 labels", times, "columnview (whole call)", "numpy grid + line-up")
    # Linear, not quadratic, in cells: four times the categories take about four times as long.
    small, big = bar_rows(2000), bar_rows(8000)
    times = measure({"2,000 categories": lambda: pv.columnview(*small),
                     "8,000 categories": lambda: pv.columnview(*big)}, repeat=5)
    report("columnview: growth with the number of cells (x 5 labels)", times, "8,000 categories", "2,000 categories")


def density():
    from scipy.stats import gaussian_kde

    x = np.random.default_rng(1).normal(size=1_000_000)
    fig = pv.smoothview(x)
    grid = np.array([p[0] for p in fig.series[0].data], dtype=float)
    times = measure({"smoothview (whole call)": lambda: pv.smoothview(x),
                     "scipy gaussian_kde on the grid": lambda: gaussian_kde(x)(grid)}, repeat=3)
    report(f"smoothview: 1,000,000 values ({grid.size} curve points)", times, "smoothview (whole call)",
           "scipy gaussian_kde on the grid")


def density_grids():
    from scipy.stats import gaussian_kde

    from veltora.plotvane.calculation.utils import calculate_density_curve

    def scipy_curve(values, n_points):  # the same grid: the values' range and three bandwidths beyond
        kde = gaussian_kde(values)
        bw = np.sqrt(kde.covariance.item())
        grid = np.linspace(values.min() - 3 * bw, values.max() + 3 * bw, n_points)
        return kde(grid)

    few = np.array([1.0, 2.0, 3.0])
    curve, _ = calculate_density_curve(few, n_points=10_000)
    assert np.allclose([p[1] for p in curve], scipy_curve(few, 10_000), rtol=1e-9, atol=1e-12)
    ratios = report_cpu(compare({"calculate_density_curve (3 values, 10,000 points)":
                                 lambda: calculate_density_curve(few, n_points=10_000),
                                 "scipy gaussian_kde on the grid": lambda: scipy_curve(few, 10_000)}, repeats=15),
                        "scipy gaussian_kde on the grid", "density curve of 3 values on 10,000 points")

    rng = np.random.default_rng(3)
    v = rng.normal(size=20_000)
    lab = np.repeat(np.arange(200), 100).astype(str)
    groups = [v[lab == g] for g in np.unique(lab)]
    assert len(pv.smoothview(v, label=lab).series) == 200
    ratios.update(report_cpu(compare({"smoothview (whole call, 200 groups)": lambda: pv.smoothview(v, label=lab),
                                      "scipy gaussian_kde per group": lambda: [scipy_curve(g, 200) for g in groups]},
                                     repeats=7),
                             "scipy gaussian_kde per group", "smoothview: 20,000 values in 200 groups of 100"))
    return ratios


def scatter():
    rng = np.random.default_rng(2)
    n = 1_000_000
    x, y = rng.normal(size=n), rng.normal(size=n)
    label = np.where(rng.random(n) < 0.3, "a", "b")

    def numpy_thinning():
        table = np.concatenate([c.reshape(-1, 1).astype(object) for c in (x, y, label)], 1)
        return table[np.sort(rng.choice(n, 500, replace=False))]

    fig = pv.dotfield(x, y, label, sampling=True)
    assert sum(len(s.data) for s in fig.series) <= 500
    times = measure({"dotfield sampling (whole call)": lambda: pv.dotfield(x, y, label, sampling=True),
                     "numpy table + random 500": numpy_thinning}, repeat=5)
    report("dotfield: 1,000,000 points, sampling=True", times, "dotfield sampling (whole call)",
           "numpy table + random 500")


if __name__ == "__main__":
    bars()
    density()
    density_grids()
    scatter()
