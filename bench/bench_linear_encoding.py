"""Encoding of the linear wrappers on predict: native one-pass transform against per-column OneHotEncoder.

Also times extract_model_info on 1,000,000 rows x 50 features.
"""

import time
import warnings

import numpy as np
import pandas as pd

from veltora.models.wrappers.builtin.linear_model import VelElasticNet, wrapper_func
from veltora.utils.constants import CATEGORICAL, NUMERICAL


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


def best_of(fn, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return min(times), out


def encoding(n=200_000, p=10, repeats=5):
    rng = np.random.RandomState(0)
    X = rng.randint(0, 12, size=(n, p)).astype(float)
    y = X @ rng.rand(p)
    model = VelElasticNet("en", [f"c{j}" for j in range(p)], [CATEGORICAL] * p, alpha=1e-3).fit(X[:5000], y[:5000])
    X[::97, 3] = 99.0  # unseen values encode to zeros on both paths
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t_ref, ref = best_of(lambda: reference_transform(model.encoders_, X), repeats)
    t_nat, nat = best_of(lambda: wrapper_func(model.encoders_)(X), repeats)
    pd.testing.assert_frame_equal(nat, ref)
    print(f"encoding {n} rows x {p} categorical columns: per-column OneHotEncoder {t_ref * 1e3:.1f} ms, "
          f"native {t_nat * 1e3:.1f} ms, ratio {t_ref / t_nat:.1f}x (identical output)")
    return t_ref / t_nat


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
    if ratio < 5:
        raise SystemExit(f"encoding ratio {ratio:.1f}x is below 5x")
