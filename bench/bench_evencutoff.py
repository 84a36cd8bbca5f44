"""Evencutoff at 1,000,000 rows, 20 cut-offs and 4 groups, against the model's own predict_proba.

The model is an XGBoost wrapper at its default settings (100 trees), fitted on 50,000 rows. Inside every run
the time spent in predict_proba is added up, so the run splits into the model's share and everything else:
reading the split from the data set, the labels of each cut-off, 80 fairness metrics, 20 accuracy scores,
the table and four charts. The data set's own fetch (get_X_y_data and get_protected_data) is timed apart too,
and the CPU time of the run is set against that of a bare predict_proba.
Routes are warmed up and interleaved; min and median of the repeats are printed.
"""
import os
import statistics
import sys
import tempfile
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

from common.timing import compare, report  # noqa: E402
from veltora.data.tablehold import Tablehold  # noqa: E402
from veltora.factsheet.diagnose.evencutoff import Evencutoff  # noqa: E402
from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier  # noqa: E402

N, P = 1_000_000, 10
GROUPS = {
    "Sex": {"feature": "sex", "protected": 1, "reference": 0},
    "Region B": {"feature": "region", "protected": 1, "reference": 0},
    "Region C": {"feature": "region", "protected": 2, "reference": 0},
    "Older": {"feature": "age", "protected": {"lower": 60}, "reference": {"upper": 60}},
}


class Timed:
    """The model, with the time spent in predict_proba added up."""

    def __init__(self, model):
        self.model, self.spent = model, 0.0

    def __getattr__(self, name):
        return getattr(self.model, name)

    def predict_proba(self, X):
        t0 = time.perf_counter()
        out = self.model.predict_proba(X)
        self.spent += time.perf_counter() - t0
        return out


class TimedData:
    """The data set, with the time spent fetching the split added up."""

    def __init__(self, ds):
        self.ds, self.spent = ds, 0.0

    def __getattr__(self, name):
        return getattr(self.ds, name)

    def _timed(self, fn, **kw):
        t0 = time.perf_counter()
        out = fn(**kw)
        self.spent += time.perf_counter() - t0
        return out

    def get_X_y_data(self, **kw):
        return self._timed(self.ds.get_X_y_data, **kw)

    def get_protected_data(self, **kw):
        return self._timed(self.ds.get_protected_data, **kw)


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N, P))
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(P)])
    frame["sex"] = rng.integers(0, 2, N)
    frame["region"] = rng.integers(0, 3, N)
    frame["age"] = rng.uniform(18, 90, N).round()
    frame["y"] = (X[:, 0] + 0.5 * X[:, 1] * X[:, 2] + 0.3 * frame["sex"] + rng.normal(size=N) > 0).astype(int)
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y", feature_types={"sex": "categorical", "region": "categorical"},
                      protected_features=["sex", "region", "age"], random_state=0)
    ds.set_inactive_features(["sex", "region", "age"])
    Xm, ym, _ = ds.get_X_y_data(dataset="main")
    model = VelXGBClassifier(name="XGB", random_state=0).fit(Xm[:50_000], ym[:50_000])
    timed_model, timed_data = Timed(model), TimedData(ds)
    shares, fetch_shares = [], []

    def run():
        timed_model.spent = timed_data.spent = 0.0
        t0 = time.perf_counter()
        res = Evencutoff(timed_data, timed_model).run(GROUPS, dataset="main")
        total = time.perf_counter() - t0
        shares.append((total - timed_model.spent) / total)
        fetch_shares.append(timed_data.spent / total)
        return res

    def bare():
        return model.predict_proba(Xm)

    results = compare({"Evencutoff.run (20 cut-offs, 4 groups)": run, "one bare predict_proba": bare}, repeats=5)
    res = results["Evencutoff.run (20 cut-offs, 4 groups)"]["output"]
    assert len(res.value) == 20 and list(res.table.columns) == list(GROUPS)
    report(results, "one bare predict_proba",
           f"Evencutoff, {N:,} rows x {P} features, XGBoost classifier (100 trees, all threads):")
    own = [s - f for s, f in zip(shares, fetch_shares)]
    print(f"  share of the run outside predict_proba: min {min(shares):.1%}, median {statistics.median(shares):.1%}")
    print(f"    of which the data set's fetch:       min {min(fetch_shares):.1%}, median {statistics.median(fetch_shares):.1%}")
    print(f"    and the test's own work:             min {min(own):.1%}, median {statistics.median(own):.1%}")
    # On a busy machine wall time also counts the waits for a core; CPU time does not.
    cpu_run = statistics.median(results["Evencutoff.run (20 cut-offs, 4 groups)"]["cpu"])
    cpu_bare = statistics.median(results["one bare predict_proba"]["cpu"])
    print(f"  CPU time of the run beyond one bare predict_proba: {(cpu_run - cpu_bare) / cpu_run:.1%} of the run's")


if __name__ == "__main__":
    main()
