"""The reliability test against its references, measured in one process.

1. Venn-ABERS intervals (ReliabilityTest._run_classifier) on 100,000 calibration and 100,000 test scores.
2. The same at k = 10,000 distinct calibration scores against the direct O(k^2) passes over the cumulative-sum
   diagram (numpy, one pass step per position), the outputs checked equal first.
3. ReliabilityTest.run on a split of 100,000 rows (halved into calibration and evaluation rows), regression
   (a linear model; two quantile regressors are fitted inside the test) and classification (XGBoost): the share
   of the run spent outside model fitting and prediction, timed inside the run.
Each route is warmed up, the routes are interleaved, and min and median of the repeats are printed.
"""
import os
import statistics
import sys
import tempfile
import time
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

from common.timing import compare, report  # noqa: E402

from veltora.data.tablehold import Tablehold  # noqa: E402
from veltora.factsheet.diagnose.reliability import ReliabilityTest  # noqa: E402


def venn_abers_direct(y, prediction, eval_prediction):
    """The O(k^2) passes: for each position of the added row, every slope from it over the diagram."""
    u = np.unique(prediction)
    k = len(u)
    bins = np.arange(k + 2)
    rank = np.digitize(prediction, u)
    diagram = np.hstack([np.histogram(rank, bins=bins)[0].cumsum().reshape(-1, 1),
                         np.histogram(rank[np.where(y == 1)[0]], bins=bins)[0].cumsum().reshape(-1, 1)])
    f1, f0 = np.zeros(k + 1), np.zeros(k + 1)
    with warnings.catch_warnings(), np.errstate(invalid="ignore", divide="ignore"):
        warnings.simplefilter("ignore", RuntimeWarning)
        low, d1 = 0.0, diagram + 1
        for r in range(k + 1):
            d1[r] -= 1
            t = np.nanmin(np.divide(d1[r:, 1] - d1[r, 1], d1[r:, 0] - d1[r, 0]))
            if not np.isnan(t) and t > low:
                low = t
            f1[r] = low
        high, d0 = 1.0, diagram
        for r in range(k, -1, -1):
            d0[r, 0] += 1
            g = np.divide(d0[:, 1] - d0[r, 1], d0[:, 0] - d0[r, 0])
            g[r:] = 0
            t = np.nanmax(g)
            if t < high:
                high = t
            f0[r] = high
    return f0[np.searchsorted(u, eval_prediction, "right")], f1[np.searchsorted(u, eval_prediction, "left")]


def venn_abers_bench():
    rng = np.random.default_rng(0)
    for n, with_reference in ((100_000, False), (10_000, True)):
        s = rng.random(n)
        y = (rng.random(n) < s).astype(int)
        e = rng.random(n)
        ey = (rng.random(n) < e).astype(int)
        routes = {"veltora _run_classifier": lambda: ReliabilityTest._run_classifier(y, s, ey, e, None)}
        if with_reference:
            got, want = routes["veltora _run_classifier"](), venn_abers_direct(y, s, e)
            assert np.array_equal(got[0], want[0]) and np.array_equal(got[1], want[1])
            routes["direct O(k^2) passes (numpy)"] = lambda: venn_abers_direct(y, s, e)
            reference = "direct O(k^2) passes (numpy)"
        else:
            reference = "veltora _run_classifier"
        report(compare(routes, repeats=5 if with_reference else 7), reference,
               f"Venn-ABERS, {n:,} calibration scores (all distinct) x {n:,} test scores:")


class Clock:
    spent = 0.0

    @classmethod
    def timing(cls, fn):
        def timed(*args, **kwargs):
            t0 = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                cls.spent += time.perf_counter() - t0
        return timed


class Timed:
    """A model whose predictions are clocked."""

    def __init__(self, model):
        self.model, self.name = model, model.name
        if hasattr(model, "classes_"):
            self.classes_ = model.classes_
        self.predict = Clock.timing(model.predict)
        self.predict_proba = Clock.timing(model.predict_proba)


def clock_quantile_regressors():
    """The test fits its quantile regressors from sklearn.ensemble at call time: clock them there."""
    import sklearn.ensemble

    base = sklearn.ensemble.HistGradientBoostingRegressor

    class HistGradientBoostingRegressor(base):
        fit = Clock.timing(base.fit)
        predict = Clock.timing(base.predict)

    sklearn.ensemble.HistGradientBoostingRegressor = HistGradientBoostingRegressor


def run_bench(task):
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet
    from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier

    rng = np.random.default_rng(1)
    n, p = 125_000, 10
    X = rng.normal(size=(n, p))
    signal = X[:, 0] * 2 + np.sin(X[:, 1]) + X[:, 2] * X[:, 3]
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(p)])
    if task == "regression":
        frame["y"] = signal + rng.normal(size=n) * (0.2 + np.abs(X[:, 4]))
    else:
        frame["y"] = (rng.random(n) < 1 / (1 + np.exp(-signal))).astype(int)
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y", test_ratio=0.8, task_type=task)
    Xt, yt, _ = ds.get_X_y_data(dataset="train")
    if task == "regression":
        model = VelElasticNet(name="GLM", alpha=1e-4).fit(Xt, yt)
    else:
        model = VelXGBClassifier(name="XGB", n_estimators=100, max_depth=4, random_state=0, n_jobs=2).fit(Xt, yt)
    timed = Timed(model)
    shares = []

    def run():
        Clock.spent = 0.0
        t0 = time.perf_counter()
        ReliabilityTest(ds, timed).run()
        total = time.perf_counter() - t0
        shares.append((total - Clock.spent, total))

    for _ in range(4):
        run()
    shares = shares[1:]
    own = [s for s, _ in shares]
    frac = [s / t for s, t in shares]
    print(f"ReliabilityTest.run, {task}, a split of 100,000 x {p} ({model.__class__.__name__}):")
    print(f"  whole run: min {min(t for _, t in shares):.3f} s, median {statistics.median(t for _, t in shares):.3f} s")
    print(f"  outside model fitting and prediction: min {min(own):.3f} s ({min(frac):.1%}), "
          f"median {statistics.median(own):.3f} s ({statistics.median(frac):.1%})")


if __name__ == "__main__":
    venn_abers_bench()
    clock_quantile_regressors()
    run_bench("regression")
    run_bench("classification")
