"""The compare tests' own cost, outside the per-model tests they run, on 100,000 rows.

A classification data set of 100,000 rows with a protected attribute, two wrappers (XGBoost of 50 trees, logistic
regression): accuracy on the 80,000 training and 20,000 test rows, fairness and resilience on all 100,000 rows. For each of CompareAccuracyTable, CompareFairness and
CompareResilience, three routes, interleaved:
  - "compare": the compare's run;
  - "per-model tests": the same per-model test run directly on each model (the reference);
  - "compare alone": the compare's run with its per-model test answering from results computed beforehand,
    i.e. everything the compare adds: merging values, joining tables, building and rendering the charts.
The share printed is "compare alone" over "compare", by medians and by minima (target: under 5%).
"""
import os
import statistics
import sys
import tempfile
from types import SimpleNamespace

import numpy as np
import pandas as pd

os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

from timing import compare as interleaved, report  # noqa: E402
from veltora.data.tablehold import Tablehold  # noqa: E402
from veltora.factsheet.compare import accuracy, fairness, resilience  # noqa: E402
from veltora.models.wrappers.builtin.linear_model import VelLogisticRegression  # noqa: E402
from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier  # noqa: E402

REPEATS = 5


def data():
    rng = np.random.default_rng(0)
    n, p = 100_000, 8
    X = rng.normal(size=(n, p))
    group = rng.integers(0, 2, size=n)
    logit = X[:, 0] - 0.5 * X[:, 1] + X[:, 2] * X[:, 3] + 0.4 * group
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(p)]).assign(
        Group=group, y=(rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int))
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y", feature_types={"y": "categorical"}, protected_features=["Group"])
    ds.set_inactive_features(["Group"])
    X, y, _ = ds.get_X_y_data(dataset="train")
    models = [VelXGBClassifier(name="XGB", n_estimators=50, max_depth=4, random_state=0, n_jobs=2).fit(X, y),
              VelLogisticRegression(name="GLM", max_iter=200).fit(X, y)]
    return ds, models


class Answering:
    """The per-model test, answering from the results computed beforehand."""

    results = {}

    def __init__(self, dataset, model):
        self.model = model

    def run(self, **kw):
        return self.results[self.model.name]


def bench(module, compare, test_name, ds, models, kw):
    test = getattr(module, test_name)
    answering = type("Answering", (Answering,), {"results": {}})
    for m in models:
        r = test(dataset=ds, model=m).run(**kw)
        answering.results[m.name] = SimpleNamespace(value=r.value, table=r.table)

    def alone():
        setattr(module, test_name, answering)
        try:
            compare(ds, models).run(**kw)
        finally:
            setattr(module, test_name, test)

    routes = {"compare": lambda: compare(ds, models).run(**kw),
              "per-model tests": lambda: [test(dataset=ds, model=m).run(**kw) for m in models],
              "compare alone": alone}
    results = interleaved(routes, repeats=REPEATS)
    report(results, "per-model tests", f"{compare.__name__}, 100,000 rows, XGBoost + logistic regression (seconds):")
    alone, whole = results["compare alone"]["wall"], results["compare"]["wall"]
    share, best = statistics.median(alone) / statistics.median(whole), min(alone) / min(whole)
    print(f"  the compare's own cost: {share:.2%} of the run by medians, {best:.2%} by minima (target under 5%)")

if __name__ == "__main__":
    ds, models = data()
    bench(accuracy, accuracy.CompareAccuracyTable, "AccuracyTable", ds, models, {})
    bench(fairness, fairness.CompareFairness, "FairnessTest", ds, models,
          {"group_config": {"Group": {"feature": "Group", "protected": 1, "reference": 0}}, "dataset": "main",
           "threshold": 0.8})
    bench(resilience, resilience.CompareResilience, "ResilienceTest", ds, models, {"dataset": "main"})
