import numpy as np
import pandas as pd
import pytest

from veltora.factsheet.diagnose.residual_fi import ResidualFeatureImportance


def explained_by_hand(v, slices):
    total = ((v - v.mean()) ** 2).sum()
    between = sum(v[slices == k].size * (v[slices == k].mean() - v.mean()) ** 2 for k in np.unique(slices))
    return between / total


def test_shares_by_hand_and_the_noisy_feature_first(regression, regression_models):
    model = regression_models[1]
    res = ResidualFeatureImportance(regression, model).run(bins=5)
    X, y, _ = regression.get_X_y_data(dataset="test")
    v = np.abs(y - model.predict(X))
    raw = {}
    for j, name in enumerate(regression.feature_names):
        col = X[:, j]
        if regression.feature_types[j] == "categorical":
            slices = col
        else:
            edges = np.linspace(col.min(), col.max(), 6)
            slices = np.digitize(col, edges[1:-1], right=False)
        raw[name] = explained_by_hand(v, slices)
    total = sum(raw.values())
    for name, share in raw.items():
        assert res.value[name] == pytest.approx(share / total, rel=1e-9)
    assert list(res.value)[0] == "x3"  # the noise grows with x3
    assert res.table.Feature.tolist() == list(res.value)
    assert res.table.Importance.is_monotonic_decreasing and res.table.Importance.sum() == pytest.approx(1)
    assert res.table.Explained.tolist() == pytest.approx([raw[n] for n in res.value])
    assert res.inputs == {"bins": 5, "dataset": "test", "method": "uniform", "n_estimators": 1000}
    assert res.key == "diagnose_residual_fi"


@pytest.mark.parametrize("method,bins", [("quantile", 8), ("auto-xgb1", 16), ("precompute", {"x3": [0, 0.5, 1]})])
def test_other_binnings(regression, regression_models, method, bins):
    res = ResidualFeatureImportance(regression, regression_models[0]).run(method=method, bins=bins, n_estimators=50)
    assert sum(res.value.values()) == pytest.approx(1)
    assert list(res.value)[0] == "x3"
    if method == "precompute":  # features without edges explain nothing
        assert res.value["x1"] == 0 and res.value["x2"] == 0


def test_classification_runs_on_probabilities(credit, credit_models):
    res = ResidualFeatureImportance(credit, credit_models[0]).run()
    assert sorted(res.value) == sorted(credit.feature_names)
    assert sum(res.value.values()) == pytest.approx(1)


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(n_estimators=True), TypeError, r"Argument 'n_estimators' has incorrect type \(expected int, got bool\)"),
    (dict(method=None), TypeError, r"Argument 'method' has incorrect type \(expected str, got NoneType\)"),
    (dict(method="tree"), ValueError, "Unknown binning method 'tree'"),
])
def test_bad_input(regression, regression_models, kwargs, error, message):
    with pytest.raises(error, match=message):
        ResidualFeatureImportance(regression, regression_models[0]).run(**kwargs)
