"""InterpretEnsembleTree.fit on a 500-tree ensemble: the cost must not grow with the rows of X beyond one
pass over them.

Per row count it prints the fit time, its ratio to the smallest run, and the extra time over the smallest
run against two references measured in the same run: one pass of interval lookups over X done by numpy
(np.searchsorted of every column in that feature's thresholds, the least a centring over X can cost) and
one library predict(X)."""
import time

import numpy as np
import xgboost

from veltora.factsheet.interpret.fanova.tree_ensemble import InterpretEnsembleTree


def best_of(fn, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    rng = np.random.default_rng(0)
    p = 10
    X_train = rng.normal(size=(5000, p))
    y = X_train[:, 0] + 2 * np.sin(X_train[:, 1]) + X_train[:, 2] * X_train[:, 3]
    model = xgboost.XGBRegressor(n_estimators=500, max_depth=5, learning_rate=0.05, n_jobs=1).fit(X_train, y)
    edges = [r["edges"] for r in InterpretEnsembleTree(model).fit(X_train).effects_["main_effect"].values()]
    print(f"ensemble: {model.n_estimators} trees, depth {model.max_depth}, {p} features, "
          f"{sum(map(len, edges))} distinct thresholds")
    base = None
    for n in (10_000, 100_000, 1_000_000):
        X = rng.normal(size=(n, p))
        t_fit = best_of(lambda: InterpretEnsembleTree(model).fit(X))
        t_pass = best_of(lambda: [np.searchsorted(e, X[:, j]) for j, e in enumerate(edges)])
        t_pred = best_of(lambda: model.predict(X), repeat=1)
        if base is None:
            base = t_fit
        extra = t_fit - base
        print(f"n={n:>9,d}  fit {t_fit:7.3f}s  fit/fit(10k) {t_fit / base:6.2f} (rows x{n // 10_000})  "
              f"extra/lookup-pass {extra / t_pass:5.2f}  extra/predict {extra / t_pred:5.3f}")


if __name__ == "__main__":
    main()
