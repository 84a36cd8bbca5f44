"""Encoding of the linear wrappers on predict: native one-pass transform against per-column OneHotEncoder.

Also times extract_model_info on 1,000,000 rows x 50 features. Routes are warmed up and interleaved; min and
median of the repeats are printed, with CPU time beside wall time (the native encoder writes large outputs
from several threads, so its gain per CPU-second is smaller than by the clock).
"""
import os
import statistics
import sys
import time
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

from timing import compare, report  # noqa: E402

from veltora.models.wrappers.builtin.linear_model import VelElasticNet, wrapper_func  # noqa: E402
from veltora.utils.constants import CATEGORICAL, NUMERICAL  # noqa: E402


def reference_transform(encoders, data):
    """Per-column path: each categorical column through its fitted OneHotEncoder, then concat."""
    frames = []
    for name, rec in encoders.items():
        sel = data[:, [rec["fidx"]]]
        if rec["encoder"] is None:
            frames.append(pd.DataFrame(sel, columns=rec["feature_names_out"]))
        else:
            block = rec["encoder"].transform(pd.DataFrame(sel, columns=[name])).toarray()
            block[:, 0] = 0
            frames.append(pd.DataFrame(block, columns=rec["feature_names_out"]))
    return pd.concat(frames, axis=1)


def encoding(n=200_000, p=10, repeats=5):
    rng = np.random.RandomState(0)
    X = rng.randint(0, 12, size=(n, p)).astype(float)
    y = X @ rng.rand(p)
    model = VelElasticNet("en", [f"c{j}" for j in range(p)], [CATEGORICAL] * p, alpha=1e-3).fit(X[:5000], y[:5000])
    X[::97, 3] = 99.0  # unseen values encode to zeros on both paths
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        results = compare({"native one-pass encoding": lambda: wrapper_func(model.encoders_)(X),
                           "per-column OneHotEncoder": lambda: reference_transform(model.encoders_, X)}, repeats=repeats)
    pd.testing.assert_frame_equal(results["native one-pass encoding"]["output"], results["per-column OneHotEncoder"]["output"])
    ratios = report(results, "per-column OneHotEncoder", f"encoding {n:,} rows x {p} categorical columns (identical output):")
    r = results["native one-pass encoding"]
    ref = results["per-column OneHotEncoder"]
    per_cpu = statistics.median(ref["cpu"]) / statistics.median(r["cpu"])
    print(f"ratio per-column / native: {ratios['native one-pass encoding']:.1f}x by wall time, {per_cpu:.1f}x per CPU-second")
    return ratios["native one-pass encoding"]


def extract(n=1_000_000, p=50):
    rng = np.random.RandomState(1)
    X = rng.randn(n, p)
    cat_cols = list(range(0, p, 5))
    X[:, cat_cols] = rng.randint(0, 8, size=(n, len(cat_cols)))
    types = [CATEGORICAL if j in cat_cols else NUMERICAL for j in range(p)]
    model = VelElasticNet("en", [f"f{j}" for j in range(p)], types, alpha=1e-3).fit(X[:20000], X[:20000, 1])
    t = time.perf_counter()
    model.extract_model_info(X)
    dt = time.perf_counter() - t
    print(f"extract_model_info on {n} rows x {p} features ({len(cat_cols)} categorical): {dt:.2f} s")
    return dt


if __name__ == "__main__":
    ratio = encoding()
    seconds = extract()
    # A regression guard, loose enough for a shared machine: the median of interleaved runs, not the best one.
    if ratio < 2:
        raise SystemExit(f"encoding ratio {ratio:.1f}x is below 2x")
