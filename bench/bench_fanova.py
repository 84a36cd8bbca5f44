"""InterpretEnsembleTree.fit on a 500-tree ensemble: the cost must not grow with the rows of X beyond one
pass over them.

At 10,000 and 1,000,000 rows it times, side by side (warmed up, interleaved, min and median of repeats, wall
and CPU time): the fit, one pass of interval lookups over X done by numpy (np.searchsorted of every column in
that feature's thresholds, the least a centring over X can cost) and, at 10,000 rows, one library predict(X). The pass over X
runs one feature per thread, so its CPU time is printed as well as its wall time.
"""
import os
import statistics
import sys

import numpy as np
import xgboost

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

from timing import compare, report  # noqa: E402

from veltora.factsheet.interpret.fanova.tree_ensemble import InterpretEnsembleTree  # noqa: E402


def main():
    rng = np.random.default_rng(0)
    p = 10
    X_train = rng.normal(size=(5000, p))
    y = X_train[:, 0] + 2 * np.sin(X_train[:, 1]) + X_train[:, 2] * X_train[:, 3]
    model = xgboost.XGBRegressor(n_estimators=500, max_depth=5, learning_rate=0.05, n_jobs=1).fit(X_train, y)
    edges = [r["edges"] for r in InterpretEnsembleTree(model).fit(X_train).effects_["main_effect"].values()]
    print(f"ensemble: {model.n_estimators} trees, depth {model.max_depth}, {p} features, "
          f"{sum(map(len, edges))} distinct thresholds")
    fit_median = {}
    for n in (10_000, 1_000_000):
        X = rng.normal(size=(n, p))
        routes = {
            "InterpretEnsembleTree.fit": lambda: InterpretEnsembleTree(model).fit(X),
            "numpy lookup pass (searchsorted)": lambda: [np.searchsorted(e, X[:, j]) for j, e in enumerate(edges)],
        }
        if n <= 10_000:  # a predict over 1,000,000 rows alone takes about 6 s
            routes["xgboost predict (1 thread)"] = lambda: model.predict(X)
        results = compare(routes, repeats=5)
        report(results, "numpy lookup pass (searchsorted)", f"n = {n:,} rows:")
        fit_median[n] = statistics.median(results["InterpretEnsembleTree.fit"]["wall"])
        pass_median = statistics.median(results["numpy lookup pass (searchsorted)"]["wall"])
        if n == 1_000_000:
            extra = fit_median[n] - fit_median[10_000]
            print(f"fit(1M) - fit(10k) = {extra:.3f} s = {extra / pass_median:.2f} x the numpy lookup pass "
                  f"(fit grows {fit_median[n] / fit_median[10_000]:.1f}x for 100x the rows)")


if __name__ == "__main__":
    main()
