"""Outlier detectors at 1,000,000 rows x 20 features: the detectors' own share of a run.

Every call into scikit-learn (scaler, encoder, clustering, decomposition, forest: fit, predict, transform,
decision_function) is timed in the same run; the rest of the run (reading the split, native scoring, the cut,
the chart and the two tables) is the detector's own time. Repeats: the min and median of each share.
"""
import os
import sys
import statistics
import tempfile
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))
from timing import CallClock  # noqa: E402

os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

from sklearn.cluster import KMeans  # noqa: E402
from sklearn.decomposition import PCA  # noqa: E402
from sklearn.ensemble import IsolationForest  # noqa: E402
from sklearn.preprocessing import OneHotEncoder, StandardScaler  # noqa: E402

from veltora.data.outlier_detection.cblof import ODCBLOF  # noqa: E402
from veltora.data.outlier_detection.isolation_forest import ODIsolationForest  # noqa: E402
from veltora.data.outlier_detection.pca import ODPCA  # noqa: E402
from veltora.data.tablehold import Tablehold  # noqa: E402
from veltora.data.utils.preprocess import preprocess_data  # noqa: E402
from veltora.utils.constants import CATEGORICAL  # noqa: E402

ROWS, COLS, REPEATS = 1_000_000, 20, 3
library = CallClock()
timed = library.wrap



for cls in (KMeans, PCA, IsolationForest, StandardScaler, OneHotEncoder):
    for name in ("fit", "predict", "transform", "fit_transform", "decision_function"):
        if name in vars(cls) or hasattr(cls, name):
            setattr(cls, name, timed(getattr(cls, name)))


def main():
    rng = np.random.default_rng(0)
    values = rng.normal(size=(ROWS, COLS))
    frame = pd.DataFrame(values, columns=[f"x{i}" for i in range(COLS)])
    frame["y"] = values[:, 0] + rng.normal(size=ROWS)
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y")
    runs = [("ODCBLOF (kmeans)", lambda: ODCBLOF(ds).run()),
            ("ODPCA (mahalanobis)", lambda: ODPCA(ds).run()),
            ("ODIsolationForest", lambda: ODIsolationForest(ds).run())]
    print(f"data: {ROWS:,} rows x {COLS} numerical features; {REPEATS} repeats, runs interleaved")
    shares = {name: [] for name, _ in runs}
    totals = {name: [] for name, _ in runs}
    runs[0][1]()  # warm up imports and caches
    for _ in range(REPEATS):
        for name, run in runs:
            library.seconds = 0.0
            t0 = time.perf_counter()
            run()
            total = time.perf_counter() - t0
            shares[name].append((total - library.seconds) / total)
            totals[name].append(total)
    for name, _ in runs:
        print(f"{name:22s} run {min(totals[name]):6.2f} s (median {statistics.median(totals[name]):6.2f} s); "
              f"own time outside scikit-learn: min {min(shares[name]):.1%}, median {statistics.median(shares[name]):.1%}")

    # A one-hot block that cannot fit in memory is refused up front.
    codes = (np.arange(ROWS) % 200_000).reshape(-1, 1)
    t0 = time.perf_counter()
    try:
        preprocess_data(codes, [CATEGORICAL])
        print("oversized one-hot encoding: NOT refused")
    except ValueError as err:
        print(f"oversized one-hot encoding refused in {time.perf_counter() - t0:.2f} s: {err}")


if __name__ == "__main__":
    main()
