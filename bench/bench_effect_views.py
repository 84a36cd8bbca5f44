"""Effect importance and centred local importance on 500,000 rows x 20 features of a 500-tree XGBoost model, on
an interpretation already built: the views must cost little beyond the model's own effect evaluation.

The effects themselves are the model's predict_effect(fidx, X), one call per feature over the split; what the
views add is reading the split, one native pass over the effect columns (means and variances, nothing stacked)
and the small table and chart. Timed side by side (warmed up, interleaved, min and median of repeats, wall and
CPU time):
- run_ei and run_local_fi(centered=True), with the time spent inside predict_effect counted apart;
- what a user would write by hand for the same figures: the split, predict_effect per feature, then numpy's
  var (or mean) over the stacked effects.
The time outside predict_effect is split into the data set's own reading of the split (get_X_y_data, a copy of
the cached matrix, by hand; the views read the cached matrix itself) and the rest.
"""
import os
import statistics
import sys
import tempfile

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

from timing import CallClock, compare, report  # noqa: E402

os.environ.setdefault("VELTORA_HOME", tempfile.mkdtemp(prefix="veltora-bench-"))

from veltora.data.tablehold import Tablehold  # noqa: E402
from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor  # noqa: E402

ROWS, FEATURES, TREES = 500_000, 20, 500


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(ROWS, FEATURES))
    y = X[:, 0] + 2 * np.sin(X[:, 1]) + X[:, 2] * X[:, 3] + 0.5 * X[:, 4:].sum(axis=1) + rng.normal(size=ROWS)
    df = pd.DataFrame(X, columns=[f"x{j}" for j in range(FEATURES)]).assign(y=y)
    ds = Tablehold(name="Bench")
    ds.load_dataframe(df, target="y", task_type="regression", test_ratio=0.5, random_state=0)
    Xtr, ytr, _ = ds.get_X_y_data(dataset="train")
    model = VelXGBRegressor(n_estimators=TREES, max_depth=4, learning_rate=0.05, n_jobs=4).fit(Xtr[:50_000], ytr[:50_000])
    it = model.interpret(ds)

    clock, reading = CallClock(), CallClock()
    model.predict_effect = clock.wrap(model.predict_effect)
    # The data set's own cost of handing over a split: get_X_y_data (a fresh copy, the user's route) and
    # _split_matrix (its cached matrix, read-only and uncopied, which the views read).
    ds.get_X_y_data = reading.wrap(ds.get_X_y_data)
    ds._split_matrix = reading.wrap(ds._split_matrix)
    effect = model.predict_effect
    split = "main"
    n = ds.get_X_y_data(dataset=split)[0].shape[0]
    print(f"{n:,} rows x {FEATURES} features, XGBoost {TREES} trees of depth 4 (a busy shared machine: 8 cores, "
          "other engineers' builds and tests running)")

    def by_hand_var():
        Xs = ds.get_X_y_data(dataset=split)[0]
        v = np.var(np.column_stack([effect(j, Xs) for j in range(FEATURES)]), axis=0)
        return v / v.sum()

    def by_hand_local():
        Xs = ds.get_X_y_data(dataset=split)[0]
        E = np.column_stack([effect(j, Xs) for j in range(FEATURES)])
        return E[0] - E.mean(axis=0)

    inside, read = {}, {}

    def clocked(name, fn):
        def run():
            before, before_read = clock.seconds, reading.seconds
            out = fn()
            inside.setdefault(name, []).append(clock.seconds - before)
            read.setdefault(name, []).append(reading.seconds - before_read)
            return out
        return run

    routes = {
        "run_ei": clocked("run_ei", lambda: it.run_ei(dataset=split)),
        "run_local_fi(centered=True)": clocked("run_local_fi(centered=True)",
                                               lambda: it.run_local_fi(dataset=split, sample_index=0, centered=True)),
        "by hand: effects + np.var": clocked("by hand: effects + np.var", by_hand_var),
        "by hand: effects + np.mean": clocked("by hand: effects + np.mean", by_hand_local),
    }
    results = compare(routes, repeats=5)
    report(results, "by hand: effects + np.var", "side by side:")
    np.testing.assert_allclose(results["run_ei"]["output"].table["Importance"],
                               results["by hand: effects + np.var"]["output"], rtol=1e-9)
    np.testing.assert_allclose(results["run_local_fi(centered=True)"]["output"].table["Importance"][:FEATURES],
                               results["by hand: effects + np.mean"]["output"], rtol=1e-9, atol=1e-12)
    print("time outside predict_effect (median over the timed runs; the warm-up run is left out), and of that the "
          "data set's get_X_y_data (reading the split) and the rest (moments, table, chart):")
    for name in routes:
        walls = results[name]["wall"]
        k = len(walls)
        within, split_read = inside[name][-k:], read[name][-k:]
        outside = [w - i for w, i in zip(walls, within)]
        rest = [o - r for o, r in zip(outside, split_read)]
        med = statistics.median
        print(f"  {name:<28} total {med(walls) * 1e3:7.1f} ms | predict_effect {med(within) * 1e3:7.1f} ms | "
              f"outside {med(outside) * 1e3:6.1f} ms = {100 * med(o / w for o, w in zip(outside, walls)):4.1f}% | "
              f"split read {med(split_read) * 1e3:6.1f} ms = {100 * med(r / w for r, w in zip(split_read, walls)):4.1f}% | "
              f"rest {med(rest) * 1e3:6.1f} ms = {100 * med(r / w for r, w in zip(rest, walls)):4.1f}%")

if __name__ == "__main__":
    main()
