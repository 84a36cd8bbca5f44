"""Explain tests on 100,000 rows (--rows N for another size) at their default sample sizes: the tests' own share
of a run.

Every model prediction (those scikit-learn's partial_dependence and permutation_importance make included) and
every call into lime's and shap's explainers is timed in the same run; the rest is the test's own time. The rest
of partial_dependence and permutation_importance (grids, shuffles, scoring) is the test's own: those calls are
the test's route to its figures, not the model. Runs interleaved; min and median wall and CPU time of the
repeats.

    python bench/bench_explain.py [--rows N] [--repeats N] [--only NAME ...]
"""
import argparse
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

import lime.lime_tabular  # noqa: E402
import shap  # noqa: E402

from veltora.data.tablehold import Tablehold  # noqa: E402
from veltora.factsheet.explain.hstatistic import HStatistics  # noqa: E402
from veltora.factsheet.explain.lime import LIMEExplainer  # noqa: E402
from veltora.factsheet.explain.pdp import PDPExplainer  # noqa: E402
from veltora.factsheet.explain.pfi import PFIExplainer  # noqa: E402
from veltora.factsheet.explain.shap import SHAPExplainer  # noqa: E402
from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor  # noqa: E402

COLS = 5
outside = CallClock()
timed = outside.wrap

lime.lime_tabular.LimeTabularExplainer.__init__ = timed(lime.lime_tabular.LimeTabularExplainer.__init__)
lime.lime_tabular.LimeTabularExplainer.explain_instance = timed(lime.lime_tabular.LimeTabularExplainer.explain_instance)
shap.maskers.Independent.__init__ = timed(shap.maskers.Independent.__init__)
shap.KernelExplainer.__init__ = timed(shap.KernelExplainer.__init__)
shap.KernelExplainer.shap_values = timed(shap.KernelExplainer.shap_values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--repeats", type=int, default=2)
    ap.add_argument("--only", nargs="*", help="names of the runs to time (default: all)")
    args = ap.parse_args()
    ROWS, REPEATS = args.rows, args.repeats
    print(f"(machine load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")
    rng = np.random.default_rng(0)
    X = rng.normal(size=(ROWS, COLS))
    frame = pd.DataFrame(X, columns=[f"x{i}" for i in range(COLS)])
    frame["y"] = X[:, 0] * X[:, 1] + np.sin(X[:, 2]) + rng.normal(scale=0.1, size=ROWS)
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y", test_ratio=0.5)
    Xtr, ytr, _ = ds.get_X_y_data(dataset="train")
    model = VelXGBRegressor(name="XGB", n_estimators=100, max_depth=3).fit(Xtr, ytr)
    model.predict = timed(model.predict)
    runs = {
        "HStatistics": lambda: HStatistics(ds, model).run(),
        "PDPExplainer (pair)": lambda: PDPExplainer(ds, model).run(("x0", "x1")),
        "PFIExplainer": lambda: PFIExplainer(ds, model).run(),
        "LIMEExplainer": lambda: LIMEExplainer(ds, model).run(),
        "SHAPExplainer": lambda: SHAPExplainer(ds, model).run(baseline_sample_size=100),
    }
    if args.only:
        runs = {k: f for k, f in runs.items() if any(k.startswith(o) for o in args.only)}
    for f in runs.values():
        f()
    totals = {k: [] for k in runs}
    cpus = {k: [] for k in runs}
    shares = {k: [] for k in runs}
    names = list(runs)
    for r in range(REPEATS):
        for k in names[r % len(names):] + names[:r % len(names)]:
            outside.seconds = 0.0
            t0, c0 = time.perf_counter(), time.process_time()
            runs[k]()
            total, cpu = time.perf_counter() - t0, time.process_time() - c0
            totals[k].append(total)
            cpus[k].append(cpu)
            shares[k].append((total - outside.seconds) / total)
    print(f"{ROWS:,} rows x {COLS} features (test split {ROWS // 2:,} rows), XGBoost 100 trees; {REPEATS} repeats")
    for k in runs:
        print(f"  {k:22s} wall min {min(totals[k]):6.2f} s, median {statistics.median(totals[k]):6.2f} s; cpu min "
              f"{min(cpus[k]):6.2f} s, median {statistics.median(cpus[k]):6.2f} s; own time outside the model's "
              f"predictions and lime/shap: min {min(shares[k]):.1%}, median {statistics.median(shares[k]):.1%}")


if __name__ == "__main__":
    main()
