"""Slicing tests at 1,000,000 rows, measured in one process.

1. Binning and per-bin scoring of one feature: Cohortscore (quantile bins, binary search on the edges, counting
   sort by bin, native per-bin scores) against numpy and scikit-learn (np.quantile, np.digitize, then the
   metric on each bin's rows), for MSE on a regression target and AUC on a binary one. The model is a fixed
   linear score, so the model call costs little and the slicing itself is what is timed.
2. CompareCohortscore over two XGBoost wrappers (100 trees): the share of the run spent outside the models'
   predict calls (timed around each call), with the default "uniform" bins and with "quantile" bins (whose
   edges are found for every feature of the data set, the larger part of the compare's own cost).
3. Cohorttrust and Cohortgap on a Tablehold of 1,000,000 rows and an XGBoost wrapper (100 trees): wall and CPU
   time of the run and the share of it outside the model's predict calls (timed around each call), the
   data set's reading of its splits included.
In 1 and 2 the data set is a light in-memory object, so reading a split costs nothing. Routes are warmed up and
interleaved; min and median of the repeats are printed.

    python bench/bench_cohorts.py [--only slicing compare diagnose]
"""
import argparse
import os
import statistics
import tempfile
import time

import numpy as np
from sklearn import metrics

os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

from veltora.factsheet.compare.cohortscore import CompareCohortscore  # noqa: E402
from veltora.factsheet.diagnose.cohortscore import Cohortscore  # noqa: E402

N = 1_000_000


class Frame:
    def __init__(self, X, y, task):
        self.X, self.y, self.task_type, self.name = X, y, task, "bench"
        self.feature_names = [f"x{j}" for j in range(X.shape[1])]
        self.feature_types = ["numerical"] * X.shape[1]

    def get_X_y_data(self, dataset="test"):
        return self.X, self.y, None


class Linear:
    name = "linear"

    def __init__(self, coef):
        self.coef = coef

    def predict(self, X):
        return X @ self.coef

    def predict_proba(self, X):
        p = 1 / (1 + np.exp(-(X @ self.coef)))
        return np.column_stack([1 - p, p])


class Timed:
    """A model whose predict and predict_proba calls are timed."""

    def __init__(self, model, clock):
        self.model, self.clock, self.name = model, clock, model.name

    def _time(self, f, X):
        t0 = time.perf_counter()
        out = f(X)
        self.clock[0] += time.perf_counter() - t0
        return out

    def predict(self, X):
        return self._time(self.model.predict, X)

    def predict_proba(self, X):
        return self._time(self.model.predict_proba, X)


def interleaved(routes, repeats):
    for fn in routes.values():
        fn()
    times = {name: [] for name in routes}
    for _ in range(repeats):
        for name, fn in routes.items():
            t0 = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t0)
    return times


def show(times, reference):
    ref = statistics.median(times[reference])
    for name, t in times.items():
        print(f"  {name:<30} min {min(t) * 1e3:8.1f} ms   median {statistics.median(t) * 1e3:8.1f} ms"
              f"   ratio to {reference}: {statistics.median(t) / ref:5.2f}")


def slicing_bench():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N, 5))
    coef = np.array([1.0, -0.5, 0.3, 0.0, 0.2])
    for task, metric in (("regression", "MSE"), ("classification", "AUC")):
        s = X @ coef
        y = s + rng.normal(size=N) if task == "regression" else (rng.uniform(size=N) < 1 / (1 + np.exp(-s))).astype(int)
        ds, model = Frame(X, y, task), Linear(coef)
        score = metrics.mean_squared_error if metric == "MSE" else metrics.roc_auc_score

        def veltora():
            return Cohortscore(ds, model).run("x0", metric=metric, method="quantile", bins=10)

        def reference():
            pred = model.predict(X) if task == "regression" else model.predict_proba(X)[:, 1]
            edges = np.quantile(X[:, 0], np.linspace(0, 1, 11))
            b = np.digitize(X[:, 0], edges[1:-1])
            return [score(y[b == k], pred[b == k]) for k in range(10)]

        got = [r[metric] for r in veltora().value]
        assert np.allclose(got, reference(), rtol=1e-9), (got, reference())
        print(f"Cohortscore, {N:,} rows, quantile bins, {metric}:")
        show(interleaved({"numpy + scikit-learn": reference, "veltora Cohortscore": veltora}, 5), "numpy + scikit-learn")


def compare_bench():
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    rng = np.random.default_rng(1)
    X = rng.normal(size=(N, 5))
    y = X[:, 0] ** 2 + X[:, 1] + rng.normal(size=N)
    fitted = [VelXGBRegressor(name=f"XGB{d}", n_estimators=100, max_depth=d, random_state=0, n_jobs=2).fit(X[:50000], y[:50000])
              for d in (3, 5)]
    ds = Frame(X, y, "regression")
    print(f"CompareCohortscore, {N:,} rows x 5, two XGBoost models of 100 trees (3 predict calls):")
    for method in ("uniform", "quantile"):  # quantile edges of every feature are found, as the bins are shared
        shares = []
        for _ in range(3):
            clock = [0.0]
            models = [Timed(m, clock) for m in fitted]
            t0 = time.perf_counter()
            CompareCohortscore(ds, models).run("x0", method=method)
            total = time.perf_counter() - t0
            shares.append((total - clock[0]) / total)
        print(f"  method {method!r}: share of the run outside predict: min {min(shares):.1%}, "
              f"median {statistics.median(shares):.1%}")


def diagnose_bench():
    import pandas as pd

    from veltora.data.tablehold import Tablehold
    from veltora.factsheet.diagnose.cohortgap import Cohortgap
    from veltora.factsheet.diagnose.cohorttrust import Cohorttrust
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    rng = np.random.default_rng(2)
    X = rng.normal(size=(N, 5))
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(5)]).assign(y=X[:, 0] ** 2 + X[:, 1] + rng.normal(size=N))
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y", task_type="regression")
    Xtr, ytr, _ = ds.get_X_y_data("train")
    model = VelXGBRegressor(name="XGB", n_estimators=100, max_depth=4, random_state=0).fit(Xtr[:50000], ytr[:50000])
    clock = [0.0]
    predict = model.predict

    def timed_predict(X, *a, **k):
        t0 = time.perf_counter()
        out = predict(X, *a, **k)
        clock[0] += time.perf_counter() - t0
        return out

    model.predict = timed_predict
    runs = {"Cohorttrust": lambda: Cohorttrust(ds, model).run("x0"),
            "Cohortgap": lambda: Cohortgap(ds, model).run("x0", metric="MSE")}
    print(f"Cohorttrust and Cohortgap, Tablehold of {N:,} rows x 5 (test split {N // 5:,}), XGBoost 100 trees:")
    for f in runs.values():
        f()
    out = {k: ([], [], []) for k in runs}
    names = list(runs)
    for r in range(3):
        for k in names[r % 2:] + names[:r % 2]:
            clock[0] = 0.0
            t0, c0 = time.perf_counter(), time.process_time()
            runs[k]()
            wall, cpu = time.perf_counter() - t0, time.process_time() - c0
            out[k][0].append(wall)
            out[k][1].append(cpu)
            out[k][2].append((wall - clock[0]) / wall)
    for k, (walls, cpus, shares) in out.items():
        print(f"  {k:<12} wall min {min(walls):6.2f} s, median {statistics.median(walls):6.2f} s; cpu min {min(cpus):6.2f} s, "
              f"median {statistics.median(cpus):6.2f} s; outside predict: min {min(shares):.1%}, "
              f"median {statistics.median(shares):.1%}")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", nargs="*", default=["slicing", "compare", "diagnose"])
    args = ap.parse_args()
    print(f"(machine load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")
    if "slicing" in args.only:
        slicing_bench()
    if "compare" in args.only:
        compare_bench()
    if "diagnose" in args.only:
        diagnose_bench()
