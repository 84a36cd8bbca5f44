"""Load, split and read a 1,000,000-row, 50-column frame through Tablehold, against the plain pandas road.

The pandas road does the same work: a random split of the rows (numpy permutation, sorted positions), the
feature columns as one float array, its training rows (C order, as Tablehold gives) and the target. Both routes are warmed up and run
interleaved (min and median of several repeats, wall and CPU time),
and their outputs are checked equal. Peak traced memory of one run of each is printed too.
"""
import gc
import os
import sys
import tempfile
import tracemalloc

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))
os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

from timing import compare, report  # noqa: E402

from veltora.data.tablehold import Tablehold  # noqa: E402

ROWS, COLS = 1_000_000, 50


def peak_of(fn):
    gc.collect()
    tracemalloc.start()
    fn()
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return peak


def main():
    rng = np.random.default_rng(0)
    values = rng.normal(size=(ROWS, COLS))
    values[:, -1] = values[:, 0] + rng.normal(size=ROWS) > 0  # a binary target in the last column
    frame = pd.DataFrame(values, columns=[f"x{i}" for i in range(COLS - 1)] + ["y"])
    del values
    size = frame.memory_usage(index=False).sum()
    names = list(frame.columns[:-1])

    def veltora_road():
        ds = Tablehold()
        ds.load_dataframe(frame, target="y")
        X, y, _ = ds.get_X_y_data(dataset="train")
        return X, y

    def pandas_road():
        n = len(frame)
        n_test = int(np.ceil(0.2 * n))
        perm = np.random.default_rng(0).permutation(n)
        train = np.sort(perm[n_test:])
        # The quickest pandas form measured: the feature block as one array, then its rows (C order).
        return frame[names].to_numpy(dtype=float)[train], frame["y"].to_numpy()[train]

    routes = {"Tablehold load + split + get_X_y_data(train)": veltora_road,
              "pandas split + columns + to_numpy + rows": pandas_road}
    results = compare(routes, repeats=5)
    (X, y), (X_ref, y_ref) = (results[k]["output"] for k in routes)
    assert X.flags.c_contiguous and X_ref.flags.c_contiguous
    assert np.array_equal(X, X_ref) and np.array_equal(y, y_ref)
    print(f"frame: {ROWS:,} rows x {COLS} columns, {size / 2**20:.0f} MiB")
    ratios = report(results, "pandas split + columns + to_numpy + rows")
    for name, fn in routes.items():
        print(f"  peak traced memory, {name}: {peak_of(fn) / size:.2f} frame copies")
    print(f"ratio pandas / Tablehold (wall, median): {ratios['Tablehold load + split + get_X_y_data(train)']:.2f}x "
          f"(at least 1: Tablehold no slower)")


if __name__ == "__main__":
    main()
