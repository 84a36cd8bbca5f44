"""InterpretEnsembleTree.fit on a 500-tree ensemble: the cost must not grow with the rows of X beyond one
pass over them. Prints the fit time per row count, its ratio to the smallest run, and the extra time over
the smallest run in units of one numpy pass over X (X.mean(axis=0)) and of one library predict(X)."""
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
    print(f"ensemble: {model.n_estimators} trees, depth {model.max_depth}, {p} features")
    base = None
    for n in (10_000, 100_000, 1_000_000):
        X = rng.normal(size=(n, p))
        t_fit = best_of(lambda: InterpretEnsembleTree(model).fit(X))
        t_pass = best_of(lambda: X.mean(axis=0))
        t_pred = best_of(lambda: model.predict(X), repeat=1)
        if base is None:
            base = t_fit
        extra = t_fit - base
        print(f"n={n:>9,d}  fit {t_fit:7.3f}s  fit/fit(10k) {t_fit / base:6.2f}  rows x{n // 10_000:>4d}  "
              f"extra/numpy-pass {extra / t_pass:6.2f}  extra/predict {extra / t_pred:6.3f}")


if __name__ == "__main__":
    main()
