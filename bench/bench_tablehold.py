"""Load, split and read a 1,000,000-row, 50-column frame through Tablehold: time and peak memory.

The reference is the plain pandas road to the same training matrix (row selection, then column selection,
then a float array), run in the same process on the same frame.
"""
import gc
import os
import tempfile
import time
import tracemalloc

import numpy as np
import pandas as pd

os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

from veltora.data.tablehold import Tablehold  # noqa: E402

ROWS, COLS = 1_000_000, 50


def measure(fn):
    gc.collect()
    tracemalloc.start()
    t0 = time.perf_counter()
    out = fn()
    elapsed = time.perf_counter() - t0
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return out, elapsed, peak


def main():
    rng = np.random.default_rng(0)
    values = rng.normal(size=(ROWS, COLS))
    values[:, -1] = values[:, 0] + rng.normal(size=ROWS) > 0  # a binary target in the last column
    frame = pd.DataFrame(values, columns=[f"x{i}" for i in range(COLS - 1)] + ["y"])
    del values
    size = frame.memory_usage(index=False).sum()

    def veltora_road():
        ds = Tablehold()
        ds.load_dataframe(frame, target="y")
        X, y, w = ds.get_X_y_data(dataset="train")
        return ds, X, y

    (ds, X, y), t_v, peak_v = measure(veltora_road)
    names, train = ds.feature_names, ds.train_idx

    def pandas_road():
        return frame.iloc[train][names].to_numpy(dtype=float), frame["y"].to_numpy()[train]

    (X_ref, y_ref), t_p, peak_p = measure(pandas_road)
    assert np.array_equal(X, X_ref) and np.array_equal(y, y_ref)

    print(f"frame: {ROWS:,} rows x {COLS} columns, {size / 2**20:.0f} MiB")
    print(f"Tablehold load + split + get_X_y_data(train): {t_v:.2f} s, peak {peak_v / 2**20:.0f} MiB "
          f"= {peak_v / size:.2f} frame copies (the frame itself is shared, not copied)")
    print(f"pandas reference (iloc, columns, to_numpy):   {t_p:.2f} s, peak {peak_p / 2**20:.0f} MiB "
          f"= {peak_p / size:.2f} frame copies")
    print(f"ratio Tablehold / pandas: time {t_v / t_p:.2f}, peak memory {peak_v / peak_p:.2f}")


if __name__ == "__main__":
    main()
