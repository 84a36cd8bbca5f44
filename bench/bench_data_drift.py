"""Drift test (PSI and KS of every feature between the training and test rows) on 1,000,000 rows x 20
numerical features, against scipy.stats.ks_2samp plus a numpy PSI on the same columns.

Both routes start from the same frame and split and produce the same figures (checked). Target: the drift
test at least 3x faster than the reference per CPU second (not by its threads alone); wall time is printed too.
"""
import os
import statistics
import sys
import tempfile

import numpy as np
import pandas as pd
from scipy import stats

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))
os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

from timing import compare, report  # noqa: E402

from veltora.data.base import DataSetBase  # noqa: E402
from veltora.data.data_tests.data_drift import DataDriftTest  # noqa: E402

ROWS, FEATURES, BINS = 1_000_000, 20, 10


def reference_psi(x1, x2, bins=BINS, eps=1e-4):
    finite = x1[np.isfinite(x1)]
    edges = np.linspace(finite.min(), finite.max(), bins + 1)
    c1 = np.histogram(np.clip(x1, edges[0], edges[-1]), bins=edges)[0]
    c2 = np.histogram(np.clip(x2, edges[0], edges[-1]), bins=edges)[0]
    p, q = np.maximum(c1 / c1.sum(), eps), np.maximum(c2 / c2.sum(), eps)
    return float(np.sum((p - q) * np.log(p / q)))


def main():
    rng = np.random.default_rng(0)
    data = {f"x{j}": rng.normal(0.01 * j, 1 + 0.01 * j, ROWS) for j in range(FEATURES)}
    data["y"] = rng.normal(size=ROWS)
    frame = pd.DataFrame(data)
    ds = DataSetBase(name="bench")
    ds.load_dataframe(frame, target="y")
    train, test = ds.train_idx, ds.test_idx
    names = ds.feature_names

    def veltora_route():
        features = DataDriftTest(ds).run(psi_bins=BINS).value["features"]
        return {n: (features[n]["PSI"], features[n]["KS"], features[n]["KS p-value"]) for n in names}

    def reference_route():
        out = {}
        for n in names:
            col = frame[n].to_numpy()
            x1, x2 = col[train], col[test]
            ks = stats.ks_2samp(x1, x2)
            out[n] = (reference_psi(x1, x2), float(ks.statistic), float(ks.pvalue))
        return out

    results = compare({"DataDriftTest.run (PSI + KS, threads)": veltora_route,
                       "scipy ks_2samp + numpy PSI": reference_route}, repeats=5)
    mine, ref = results["DataDriftTest.run (PSI + KS, threads)"]["output"], results["scipy ks_2samp + numpy PSI"]["output"]
    for n in names:
        assert mine[n][1] == ref[n][1] and np.isclose(mine[n][2], ref[n][2], rtol=1e-13, atol=0), (n, mine[n], ref[n])
        assert np.isclose(mine[n][0], ref[n][0], rtol=1e-12, atol=1e-15), (n, mine[n], ref[n])
    ratios = report(results, "scipy ks_2samp + numpy PSI",
                    f"drift test, {ROWS:,} rows x {FEATURES} features, train/test split (identical figures):")
    mine_cpu = statistics.median(results["DataDriftTest.run (PSI + KS, threads)"]["cpu"])
    ref_cpu = statistics.median(results["scipy ks_2samp + numpy PSI"]["cpu"])
    print(f"ratio reference / drift test: {ref_cpu / mine_cpu:.2f}x per CPU second (target 3x), "
          f"{ratios['DataDriftTest.run (PSI + KS, threads)']:.2f}x by wall (medians)")


if __name__ == "__main__":
    main()
