"""Evenbucket on 1,000,000 rows x 20 features with an XGBoost wrapper (100 trees of depth 6), all 20 features
binned (10 uniform bins), one protected group, measured in one process.

For a regression model (MSE, SMD) and a binary classifier (AUC, AIR):
- the run against the reference: the same number of bare predict calls on X (one per binned feature, plus
  the baseline), which is what the run cannot do without;
- the share of the run spent outside the model's predict calls (timed inside the run), and the parts of it
  spent in the performance metric (scikit-learn's) and in the fairness metric;
- the peak resident memory the run adds, in copies of X (the high-water mark is reset before the run).
Each route is warmed up, the routes are interleaved, and min and median of the repeats are printed.
"""
import os
import sys
import statistics
import tempfile
import time

import numpy as np
import pandas as pd

os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))
from timing import interleaved, show  # noqa: E402

from veltora.data.tablehold import Tablehold  # noqa: E402
from veltora.factsheet.diagnose import evenbucket  # noqa: E402
from veltora.factsheet.utils import calculate_metric, get_scorer_funcs  # noqa: E402
from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier, VelXGBRegressor  # noqa: E402

N, P, REPEATS = 1_000_000, 20, 2
GROUPS = {"G": {"feature": "G", "protected": 1, "reference": 0}}


class Timed:
    """The model, with the time spent in its predict calls added up."""

    def __init__(self, model):
        self.model, self.name, self.spent, self.calls = model, model.name, 0.0, 0

    def __getattr__(self, attr):
        return getattr(self.model, attr)

    def _timed(self, fn, X):
        t0 = time.perf_counter()
        out = fn(X)
        self.spent += time.perf_counter() - t0
        self.calls += 1
        return out

    def predict(self, X):
        return self._timed(self.model.predict, X)

    def predict_proba(self, X):
        return self._timed(self.model.predict_proba, X)


spent = {"performance": 0.0, "fairness": 0.0}


def adding_up(key, fn):
    def timed_fn(**kw):
        t0 = time.perf_counter()
        out = fn(**kw)
        spent[key] += time.perf_counter() - t0
        return out

    return timed_fn


def timed_scorer_funcs(model, metric):
    """get_scorer_funcs, with the time spent in the score function added up."""
    sign, score, predict = get_scorer_funcs(model, metric)
    return sign, adding_up("performance", score), predict


def rss_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def bench(task):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N, P))
    z = X[:, 0] * 2 + np.sin(X[:, 1]) + X[:, 2] * X[:, 3] + rng.normal(size=N)
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(P)])
    frame["G"] = (X[:, 4] + rng.normal(size=N) > 0).astype(int)
    frame["y"] = z if task == "regression" else (z > 0).astype(int)
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y", feature_types={"G": "categorical"}, protected_features=["G"])
    ds.set_inactive_features(["G"])
    del frame
    wrapper = VelXGBRegressor if task == "regression" else VelXGBClassifier
    model = wrapper(name="XGB", n_estimators=100, max_depth=6, random_state=0)
    model.fit(X[:50_000], frame_y(z[:50_000], task))
    Xm = ds.get_X_y_data(dataset="main")[0]
    predict = model.predict if task == "regression" else model.predict_proba
    timed_model = Timed(model)
    evenbucket.get_scorer_funcs = timed_scorer_funcs
    evenbucket.calculate_metric = adding_up("fairness", calculate_metric)
    shares, scored, fair, peaks = [], [], [], []

    def run():
        timed_model.spent, timed_model.calls = 0.0, 0
        spent.update(performance=0.0, fairness=0.0)
        before = rss_kb("VmRSS")
        reset_peak()
        t0 = time.perf_counter()
        evenbucket.Evenbucket(ds, timed_model).run(GROUPS, dataset="main")
        total = time.perf_counter() - t0
        peaks.append((rss_kb("VmHWM") - before) * 1024 / Xm.nbytes)
        shares.append((total - timed_model.spent) / total)
        scored.append(spent["performance"] / total)
        fair.append(spent["fairness"] / total)

    def bare():
        for _ in range(P + 1):
            predict(Xm)

    times = interleaved({"Evenbucket.run": run, f"{P + 1} bare predict calls": bare}, REPEATS)
    print(f"Evenbucket, {task}, {N:,} x {P}, XGBoost 100 trees of depth 6, {P} features binned:")
    show(times, f"{P + 1} bare predict calls")
    print(f"  model calls per run: {timed_model.calls}")
    print(f"  time outside predict within the run: min {min(shares[1:]):.1%}, median {statistics.median(shares[1:]):.1%}"
          f"\n    of which in the performance metric: median {statistics.median(scored[1:]):.1%},"
          f" in the fairness metric: median {statistics.median(fair[1:]):.1%}")
    print(f"  peak memory added by the run: max {max(peaks):.2f} copies of X ({Xm.nbytes / 2**20:.0f} MiB each)")
    evenbucket.get_scorer_funcs, evenbucket.calculate_metric = get_scorer_funcs, calculate_metric


def frame_y(z, task):
    return z if task == "regression" else (z > 0).astype(int)




if __name__ == "__main__":
    bench("regression")
    bench("classification")
