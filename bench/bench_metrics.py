"""The scorers the validation tests call many times, and the tests' time outside the model, measured in one
process.

1. Every scorer (get_scorer_funcs' score function) on 1,000,000 rows, with and without sample weights,
   against the scikit-learn function a user would call on the same arrays (roc_auc_score, accuracy_score,
   f1_score, log_loss, brier_score_loss, mean_squared_error, mean_absolute_error, r2_score); outputs checked
   equal to 1e-12 first.
2. AccuracyTable (default metrics, train and test) and RobustnessTest (AUC, 10 repeats x 5 levels) on a
   100,000-row split with an XGBoost classifier (100 trees): the share of each run spent outside the model's
   own predict / predict_proba calls, timed inside the run around the library estimator's methods, and the
   number of those calls.
Routes are warmed up and interleaved; wall and CPU time, min and median of the repeats; ratio by CPU.
"""
import os
import statistics
import sys
import tempfile
import time

os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))
import veltora  # noqa: E402,F401  (first: the model libraries' thread policy)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn import metrics  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))
from timing import compare, report  # noqa: E402

from veltora.factsheet.utils import metric_utils  # noqa: E402


def scorer_bench(n=1_000_000):
    rng = np.random.default_rng(0)
    y = rng.integers(0, 2, n)
    prob = np.clip(0.4 * y + rng.uniform(0, 0.6, n), 0, 1)
    labels = (prob > 0.5).astype("int64")
    yreg = rng.normal(size=n)
    preg = yreg + rng.normal(size=n)
    w = rng.uniform(0.5, 2, n)
    cases = [  # name, veltora scorer, its prediction, scikit-learn's call
        ("AUC", metric_utils._score_auc, prob, lambda w: metrics.roc_auc_score(y, prob, sample_weight=w)),
        ("ACC", metric_utils._score_acc, labels, lambda w: metrics.accuracy_score(y, labels, sample_weight=w)),
        ("F1", metric_utils._score_f1, labels, lambda w: metrics.f1_score(y, labels, sample_weight=w)),
        ("LogLoss", metric_utils._score_logloss, prob, lambda w: metrics.log_loss(y, prob, sample_weight=w)),
        ("Brier", metric_utils._score_brier, prob, lambda w: metrics.brier_score_loss(y, prob, sample_weight=w)),
    ]
    reg = [
        ("MSE", metric_utils._score_mse, lambda w: metrics.mean_squared_error(yreg, preg, sample_weight=w)),
        ("MAE", metric_utils._score_mae, lambda w: metrics.mean_absolute_error(yreg, preg, sample_weight=w)),
        ("R2", metric_utils._score_r2, lambda w: metrics.r2_score(yreg, preg, sample_weight=w)),
    ]
    routes, pairs = {}, []
    for weights, tag in ((None, ""), (w, " weighted")):
        for name, fn, pred, sk in cases:
            a = f"veltora {name}{tag}"
            b = f"scikit-learn {name}{tag}"
            routes[a] = (lambda fn=fn, pred=pred, weights=weights: fn(y, pred, sample_weight=weights, pos_label=1))
            routes[b] = (lambda sk=sk, weights=weights: sk(weights))
            pairs.append((a, b))
        for name, fn, sk in reg:
            a, b = f"veltora {name}{tag}", f"scikit-learn {name}{tag}"
            routes[a] = (lambda fn=fn, weights=weights: fn(yreg, preg, sample_weight=weights))
            routes[b] = (lambda sk=sk, weights=weights: sk(weights))
            pairs.append((a, b))
    print(f"Scorers on {n:,} rows (veltora's scorer against scikit-learn's function on the same arrays):")
    for a, b in pairs:
        res = compare({a: routes[a], b: routes[b]}, repeats=5)
        got, want = res[a]["output"], res[b]["output"]
        assert abs(got - want) <= 1e-12 * max(1.0, abs(want)), (a, got, want)
        report(res, b)


class Clock:
    """Time and count of the calls to a library estimator's predict and predict_proba."""

    def __init__(self, est):
        self.est, self.seconds, self.calls = est, 0.0, 0
        for name in ("predict", "predict_proba"):
            fn = getattr(type(est), name)

            def timed(*args, _fn=fn, **kwargs):
                t0 = time.perf_counter()
                try:
                    return _fn(est, *args, **kwargs)
                finally:
                    self.seconds += time.perf_counter() - t0
                    self.calls += 1
            setattr(est, name, timed)


def share_bench(n=100_000, repeats=3):
    from veltora.data.tablehold import Tablehold
    from veltora.factsheet.diagnose.accuracy import AccuracyTable
    from veltora.factsheet.diagnose.robustness import RobustnessTest
    from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier

    rng = np.random.default_rng(1)
    p = 10
    X = rng.normal(size=(2 * n, p))
    logit = X[:, 0] * 1.5 - X[:, 1] + X[:, 2] * X[:, 3] + rng.normal(size=2 * n)
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(p)]).assign(y=(logit > 0).astype(int))
    ds = Tablehold(name="bench")
    ds.load_dataframe(frame, target="y", task_type="classification")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    model = VelXGBClassifier(name="XGB", n_estimators=100, max_depth=6, random_state=0)
    model.fit(X[:20_000], frame["y"].to_numpy()[:20_000])
    clock = Clock(model.estimator)
    runs = {
        "AccuracyTable.run()": lambda: AccuracyTable(ds, model).run(),
        "RobustnessTest.run(metric='AUC')": lambda: RobustnessTest(ds, model).run(metric="AUC"),
    }
    print(f"\nShare of the run outside the model's predict calls ({n:,}-row splits, XGBoost 100 trees):")
    stats = {name: {"wall": [], "cpu": [], "share": [], "calls": 0} for name in runs}
    for fn in runs.values():
        fn()
    for r in range(repeats):
        for name, fn in runs.items():
            clock.seconds, clock.calls = 0.0, 0
            w, c = time.perf_counter(), time.process_time()
            fn()
            c, w = time.process_time() - c, time.perf_counter() - w
            s = stats[name]
            s["wall"].append(w)
            s["cpu"].append(c)
            s["share"].append((w - clock.seconds) / w)
            s["calls"] = clock.calls
    for name, s in stats.items():
        print(f"  {name:<34} wall min {min(s['wall']):7.3f} s median {statistics.median(s['wall']):7.3f} s   "
              f"cpu median {statistics.median(s['cpu']):7.3f} s   outside predict: min {min(s['share']):.1%}, "
              f"median {statistics.median(s['share']):.1%}   model calls {s['calls']}")


if __name__ == "__main__":
    print(f"(machine load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")
    scorer_bench()
    share_bench()
