"""Exploration views: calculate_corr against the per-pair pandas/scipy route, at 100,000 and 1,000,000 rows,
and the share of an Axisprobe run spent outside its scikit-learn calls.

    python bench/bench_exploration.py [--quick]

Data: 100 features, a third categorical (2 to 50 levels), 5% of every column missing. Times are wall and CPU
(every thread of the process), min and median of interleaved repeats, measured in one process.
"""
import argparse
import os
import statistics
import sys
import time

import numpy as np
import pandas as pd
from scipy.stats import entropy

sys.path.insert(0, os.path.dirname(__file__))
from common.timing import CallClock, compare, report  # noqa: E402

from veltora.data.utils.correlation import calculate_corr  # noqa: E402


def mixed_frame(n, p=100, seed=0, gaps=0.05):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=n)
    cols, types = {}, []
    for j in range(p):
        name = f"f{j:03d}"
        if j % 3 == 2:
            levels = int(rng.integers(2, 51))
            codes = np.clip(((z + rng.normal(size=n)) * levels / 4 + levels / 2).astype(int), 0, levels - 1)
            col = pd.Series(pd.Categorical.from_codes(codes, [f"L{k}" for k in range(levels)])).astype(object)
            col[rng.random(n) < gaps] = None
            types.append("categorical")
        else:
            col = z * rng.normal() + rng.normal(size=n)
            col[rng.random(n) < gaps] = np.nan
            types.append("numerical")
        cols[name] = col
    return pd.DataFrame(cols), types


def per_pair_reference(frame, features, types):
    """What a user would write without the kernel: one pandas/scipy computation per pair."""
    kind = dict(zip(frame.columns, types))
    m = len(features)
    out = np.eye(m)
    for i in range(m):
        for j in range(i + 1, m):
            a, b = frame[features[i]], frame[features[j]]
            keep = a.notna() & b.notna()
            a, b = a[keep], b[keep]
            if kind[features[i]] == kind[features[j]] == "numerical":
                v = a.corr(b)
            elif kind[features[i]] == kind[features[j]] == "categorical":
                ct = pd.crosstab(a, b).to_numpy()
                hx, hy, hxy = entropy(ct.sum(axis=1)), entropy(ct.sum(axis=0)), entropy(ct.ravel())
                v = 2 * (hx + hy - hxy) / (hx + hy)
            else:
                x, c = (a, b) if kind[features[i]] == "numerical" else (b, a)
                g = x.groupby(c.to_numpy())
                v = np.sqrt((g.count() * (g.mean() - x.mean()) ** 2).sum() / ((x - x.mean()) ** 2).sum())
            out[i, j] = out[j, i] = v
    return out


def bench_corr(n, repeats, with_reference):
    frame, types = mixed_frame(n)
    names = list(frame.columns)
    routes = {
        "calculate_corr (DataFrame)": lambda: calculate_corr(data=frame, features=names, feature_names=names,
                                                             feature_types=types),
    }
    if with_reference:
        routes["per-pair pandas/scipy reference"] = lambda: per_pair_reference(frame, names, types)
    res = compare(routes, repeats=repeats, warmup=1 if with_reference else 0)
    ref = "per-pair pandas/scipy reference" if with_reference else "calculate_corr (DataFrame)"
    report(res, ref, title=f"calculate_corr, {n:,} rows x 100 features (33 categorical, 5% missing)")
    if with_reference:
        ours = res["calculate_corr (DataFrame)"]["output"].to_numpy()
        diff = np.nanmax(np.abs(ours - res[ref]["output"]))
        print(f"  largest difference from the reference: {diff:.2e}")


def bench_axisprobe(n, repeats):
    import sklearn.decomposition
    import sklearn.preprocessing

    from veltora.data.exploration.axisprobe import Axisprobe
    from veltora.data.tablehold import Tablehold

    rng = np.random.default_rng(1)
    z = rng.normal(size=(n, 3))
    cols = {f"x{j}": z @ rng.normal(size=3) + rng.normal(size=n) for j in range(14)}
    for j in range(6):
        cols[f"c{j}"] = rng.integers(0, 4 + 3 * j, size=n)  # categories held as codes
    cols["y"] = z[:, 0] + rng.normal(size=n)
    frame = pd.DataFrame(cols)
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y", feature_types={f"c{j}": "categorical" for j in range(6)})
    features = [c for c in frame.columns if c != "y"]

    clock, reading = CallClock(), CallClock()
    ds.get_data = reading.wrap(ds.get_data)  # the data set's own reading, told apart from the view's work
    patched = []
    for owner in (sklearn.preprocessing.OrdinalEncoder, sklearn.preprocessing.StandardScaler, sklearn.decomposition.PCA):
        patched.append((owner, owner.__dict__.get("fit_transform")))
        owner.fit_transform = clock.wrap(owner.fit_transform)
    try:
        Axisprobe(ds).run(features)  # warm-up
        # Back to back, a run starts while the library's BLAS threads from the previous PCA still spin (and are
        # charged to it); a user's run follows other work. Both are measured, interleaved.
        modes = {"back to back": [], "after a pause": []}
        for _ in range(repeats):
            for mode, rows in modes.items():
                if mode == "after a pause":
                    time.sleep(0.5)
                clock.seconds = reading.seconds = 0.0
                t0, c0 = time.perf_counter(), time.process_time()
                Axisprobe(ds).run(features)
                rows.append((time.perf_counter() - t0, time.process_time() - c0, clock.seconds, reading.seconds))
    finally:
        for owner, original in patched:
            if original is None:
                del owner.fit_transform
            else:
                owner.fit_transform = original
    print(f"Axisprobe.run, {n:,} rows x 20 features (6 categorical, ordinal)")
    for mode, rows in modes.items():
        walls, cpus, inside, reads = (list(v) for v in zip(*rows))
        outside = [(w - s) / w for w, s in zip(walls, inside)]
        own = [(w - s - r) / w for w, s, r in zip(walls, inside, reads)]
        print(f"  {mode}: wall min {min(walls):.3f} s  median {statistics.median(walls):.3f} s;"
              f"  CPU (every thread) median {statistics.median(cpus):.3f} s;"
              f"  inside scikit-learn median {statistics.median(inside):.3f} s;"
              f"  reading the split (get_data) median {statistics.median(reads):.3f} s")
        print(f"    outside scikit-learn: median {statistics.median(outside) * 100:.1f}%, max {max(outside) * 100:.1f}%;"
              f"  outside scikit-learn and get_data: median {statistics.median(own) * 100:.1f}%,"
              f" max {max(own) * 100:.1f}%")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="smaller data, fewer repeats")
    quick = parser.parse_args().quick
    sys.stdout.reconfigure(line_buffering=True)  # long runs: show each result as it comes
    print(f"machine: {os.cpu_count()} cores, shared with other work: figures vary between runs\n")
    bench_corr(10_000 if quick else 100_000, 2 if quick else 3, with_reference=True)
    bench_corr(100_000 if quick else 1_000_000, 2 if quick else 3, with_reference=False)
    bench_axisprobe(100_000 if quick else 1_000_000, 3 if quick else 5)


if __name__ == "__main__":
    main()
