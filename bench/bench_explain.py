"""Explain tests on 100,000 rows at their default sample sizes: the tests' own share of a run.

Every call into the libraries the tests stand on (scikit-learn's partial_dependence and permutation_importance,
lime's explainer, shap's masker and explainer) and every model prediction the tests make themselves is timed
in the same run; the rest is the test's own time. Runs interleaved, min and median of the repeats.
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

import lime.lime_tabular  # noqa: E402
import shap  # noqa: E402
import sklearn.inspection  # noqa: E402

from veltora.data.tablehold import Tablehold  # noqa: E402
from veltora.factsheet.explain.hstatistic import HStatistics  # noqa: E402
from veltora.factsheet.explain.lime import LIMEExplainer  # noqa: E402
from veltora.factsheet.explain.pdp import PDPExplainer  # noqa: E402
from veltora.factsheet.explain.pfi import PFIExplainer  # noqa: E402
from veltora.factsheet.explain.shap import SHAPExplainer  # noqa: E402
from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor  # noqa: E402

ROWS, COLS, REPEATS = 100_000, 5, 2
outside = CallClock()
timed = outside.wrap



sklearn.inspection.partial_dependence = timed(sklearn.inspection.partial_dependence)
sklearn.inspection.permutation_importance = timed(sklearn.inspection.permutation_importance)
lime.lime_tabular.LimeTabularExplainer.__init__ = timed(lime.lime_tabular.LimeTabularExplainer.__init__)
lime.lime_tabular.LimeTabularExplainer.explain_instance = timed(lime.lime_tabular.LimeTabularExplainer.explain_instance)
shap.maskers.Independent.__init__ = timed(shap.maskers.Independent.__init__)
shap.KernelExplainer.__init__ = timed(shap.KernelExplainer.__init__)
shap.KernelExplainer.shap_values = timed(shap.KernelExplainer.shap_values)


def main():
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
    for f in runs.values():
        f()
    totals = {k: [] for k in runs}
    shares = {k: [] for k in runs}
    for _ in range(REPEATS):
        for k, f in runs.items():
            outside.seconds = 0.0
            t0 = time.perf_counter()
            f()
            total = time.perf_counter() - t0
            totals[k].append(total)
            shares[k].append((total - outside.seconds) / total)
    print(f"{ROWS:,} rows x {COLS} features (test split {ROWS // 2:,} rows), XGBoost 100 trees; {REPEATS} repeats")
    for k in runs:
        print(f"  {k:22s} run {min(totals[k]):6.2f} s (median {statistics.median(totals[k]):6.2f} s); own time outside "
              f"the libraries and predictions: min {min(shares[k]):.1%}, median {statistics.median(shares[k]):.1%}")


if __name__ == "__main__":
    main()
