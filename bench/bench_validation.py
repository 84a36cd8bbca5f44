"""Validation-test kernels against their references, measured in one process.

1. get_slicing_bins("quantile") on 1,000,000 x 20 against numpy (np.quantile, then np.unique, per column).
2. RobustnessTest on 100,000 rows (10 repeats x 5 noise levels, an XGBoost wrapper of 100 trees, predicting
   on all cores and on one): the share of the run spent outside the model's predict calls (timed inside the
   run), and the run against the same number of bare predict calls on the clean matrix. On a busy machine the
   all-core predict leaves its threads spinning after each call, which shows up as time outside it.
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
from veltora.factsheet.diagnose.robustness import RobustnessTest  # noqa: E402
from veltora.factsheet.utils import get_slicing_bins  # noqa: E402
from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor  # noqa: E402




def bins_bench():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(1_000_000, 20))
    X[:, 3] = np.round(X[:, 3])  # a column with ties
    names = [f"x{j}" for j in range(20)]

    def veltora():
        return get_slicing_bins(X=X, residuals=None, feature_names=names, feature_types=["numerical"] * 20,
                                method="quantile", bins=10)

    def numpy():
        q = np.linspace(0, 1, 11)
        return {n: np.unique(np.quantile(X[:, j], q)) for j, n in enumerate(names)}

    got, want = veltora()[0], numpy()
    assert all(np.array_equal(got[n], want[n]) for n in names)
    print("get_slicing_bins, quantile, 1,000,000 x 20:")
    show(interleaved({"veltora get_slicing_bins": veltora, "numpy quantile + unique": numpy}, 5), "numpy quantile + unique", "ms")
    cpu = []
    for _ in range(3):  # the kernel runs on up to four threads: its CPU time too
        c0 = time.process_time()
        veltora()
        cpu.append(time.process_time() - c0)
    print(f"  veltora get_slicing_bins CPU time: min {min(cpu) * 1e3:.1f} ms, median {statistics.median(cpu) * 1e3:.1f} ms")


class Timed:
    """The model, with the time spent in its predict calls added up."""

    def __init__(self, model):
        self.model, self.name, self.spent, self.calls = model, model.name, 0.0, 0

    def predict(self, X):
        t0 = time.perf_counter()
        out = self.model.predict(X)
        self.spent += time.perf_counter() - t0
        self.calls += 1
        return out


def robustness_bench(n_jobs):
    rng = np.random.default_rng(1)
    n, p = 100_000, 10
    X = rng.normal(size=(n, p))
    y = X[:, 0] * 2 + np.sin(X[:, 1]) + X[:, 2] * X[:, 3] + rng.normal(size=n)
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(p)]).assign(y=y)
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y")
    model = VelXGBRegressor(name="XGB", n_estimators=100, max_depth=6, random_state=0, n_jobs=n_jobs)
    model.fit(X[:20_000], y[:20_000])
    Xm = ds.get_X_y_data(dataset="main")[0]
    timed_model = Timed(model)
    shares = []

    def run():
        timed_model.spent, timed_model.calls = 0.0, 0
        t0 = time.perf_counter()
        RobustnessTest(ds, timed_model).run(dataset="main", n_repeats=10, noise_levels=(0.1, 0.2, 0.3, 0.4, 0.5))
        total = time.perf_counter() - t0
        shares.append((total - timed_model.spent) / total)

    def bare():
        for _ in range(51):  # the clean prediction and 10 x 5 perturbed ones
            model.predict(Xm)

    times = interleaved({"RobustnessTest.run": run, "51 bare predict calls": bare}, 2)
    threads = "all threads" if n_jobs is None else f"{n_jobs} thread(s)"
    print(f"RobustnessTest, 100,000 x 10, XGBoost 100 trees ({threads}), 10 repeats x 5 levels:")
    show(times, "51 bare predict calls", "ms")
    print(f"  time outside predict within the run: min {min(shares[1:]):.1%}, median {statistics.median(shares[1:]):.1%}")


if __name__ == "__main__":
    bins_bench()
    robustness_bench(None)  # XGBoost's default: every core
    robustness_bench(1)
