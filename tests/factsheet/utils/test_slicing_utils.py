import numpy as np
import pytest

from veltora.factsheet.utils import get_slicing_bins


@pytest.fixture(scope="module")
def credit_residuals(credit, credit_models):
    X, y, _ = credit.get_X_y_data(dataset="test")
    return X, y - credit_models[0].predict_proba(X)[:, 1]


def call(ds, X, r, **kw):
    return get_slicing_bins(X=X, residuals=r, sample_weight=None, feature_names=ds.feature_names,
                            feature_types=ds.feature_types, **kw)


@pytest.mark.parametrize("bins", [1, 4, 10, 37])
def test_quantile_edges_equal_numpy_with_ties_merged(credit, credit_residuals, bins):
    X, r = credit_residuals
    edges = call(credit, X, r, method="quantile", bins=bins)[0]
    assert list(edges) == credit.feature_names
    for j, name in enumerate(credit.feature_names):
        expected = np.unique(np.quantile(X[:, j], np.linspace(0, 1, bins + 1)))
        if len(expected) == 1:
            expected = np.repeat(expected, 2)
        assert np.array_equal(edges[name], expected), name
        assert len(edges[name]) <= bins + 1


def test_uniform_edges_and_missing_values():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(500, 3))
    X[::7, 0] = np.nan
    X[:, 2] = 4.0
    edges = get_slicing_bins(X=X, residuals=None, method="uniform", bins=5, feature_names=["a", "b", "c"],
                             feature_types=["numerical"] * 3)[0]
    assert np.array_equal(edges["a"], np.linspace(np.nanmin(X[:, 0]), np.nanmax(X[:, 0]), 6))
    assert np.array_equal(edges["b"], np.linspace(X[:, 1].min(), X[:, 1].max(), 6))
    assert edges["c"].tolist() == [4.0, 4.0]  # constant: one bin
    q = get_slicing_bins(X=X, method="quantile", bins=4, feature_names=["a", "b", "c"], feature_types=["numerical"] * 3)[0]
    assert np.array_equal(q["a"], np.quantile(X[~np.isnan(X[:, 0]), 0], np.linspace(0, 1, 5)))


def test_auto_xgb1_edges_are_the_stump_splits(credit, credit_residuals):
    import xgboost

    X, r = credit_residuals
    edges = call(credit, X, r, method="auto-xgb1", bins=8, n_estimators=60)[0]
    stumps = xgboost.XGBRegressor(n_estimators=60, max_depth=1, max_bin=8, tree_method="hist", random_state=0, n_jobs=1)
    stumps.fit(X, r)
    trees = stumps.get_booster().trees_to_dataframe()
    for j, name in enumerate(credit.feature_names):
        splits = np.unique(trees.loc[trees.Feature == f"f{j}", "Split"].to_numpy(float))
        e = edges[name]
        assert e[0] == X[:, j].min() and e[-1] == X[:, j].max()
        assert np.array_equal(e[1:-1], splits[(splits > e[0]) & (splits < e[-1])]), name
    assert any(len(e) > 2 for e in edges.values())


def test_default_n_estimators_and_weights_complete(regression):
    X, y, _ = regression.get_X_y_data(dataset="test")
    out = get_slicing_bins(X=X, residuals=y - y.mean(), sample_weight=np.ones(len(y)), feature_names=regression.feature_names,
                           feature_types=regression.feature_types, method="auto-xgb1", bins=4)
    edges, categories = out[0], out[1]
    assert "cat" not in edges and sorted(categories["cat"]) == [0.0, 1.0, 2.0]  # categorical: sliced by category
    assert all(np.all(np.diff(e) > 0) for e in edges.values())


def test_precompute_and_bad_input(regression):
    X, y, _ = regression.get_X_y_data(dataset="test")
    kw = dict(X=X, residuals=y, feature_names=regression.feature_names, feature_types=regression.feature_types)
    edges = get_slicing_bins(method="precompute", bins={"x1": [-3, 0, 3]}, **kw)[0]
    assert edges["x1"].tolist() == [-3.0, 0.0, 3.0]
    # Fewer than two edges make no bin: handed through, for the caller to decide.
    edges = get_slicing_bins(method="precompute", bins={"x1": [1.5], "x2": []}, **kw)[0]
    assert edges["x1"].tolist() == [1.5] and edges["x2"].tolist() == []
    for bad, message in [(dict(method="precompute", bins={"x1": [3, 0]}), r"bins\['x1'\]: the bin edges of 'x1' must be finite, increasing"),
                         (dict(method="precompute", bins={"x1": "ten"}),
                          r"bins\['x1'\]: .* increasing numbers \(could not convert string to float: 'ten'\)"),
                         (dict(method="precompute", bins={"x1": [0, None, {}]}), r"bins\['x1'\]: .* increasing numbers \("),
                         (dict(method="precompute", bins={"x1": [0, np.nan]}), "'x1' must be finite, increasing"),
                         (dict(method="precompute", bins=10), "must be a dict"),
                         (dict(method="quantile", bins=0), "positive int"),
                         (dict(method="quantile", bins=True), "positive int"),
                         (dict(method="tree"), "Unknown binning method 'tree'"),
                         (dict(method="uniform", bins=10**18), r"bins=10{18} is more equal-width bins than the range of 'x1'"),
                         ]:
        with pytest.raises(ValueError, match=message):
            get_slicing_bins(**kw, **bad)


def test_quantile_edges_match_numpy_on_small_and_tied_columns():
    rng = np.random.default_rng(11)
    for n in [1, 2, 3, 5, 17, 64, 301]:
        X = np.column_stack([rng.normal(size=n), rng.integers(0, 3, n).astype(float), np.round(rng.normal(size=n), 1)])
        for bins in [1, 2, 3, 7, 10, 50]:
            edges = get_slicing_bins(X=X, method="quantile", bins=bins, feature_names=["a", "b", "c"],
                                     feature_types=["numerical"] * 3)[0]
            for j, name in enumerate("abc"):
                want = np.unique(np.quantile(X[:, j], np.linspace(0, 1, bins + 1)))
                want = np.repeat(want, 2) if len(want) == 1 else want
                assert np.array_equal(edges[name], want), (n, bins, name)


def test_quantile_bins_past_the_values_are_capped_at_the_distinct_values():
    """More quantile bins than values only add edges between the same values: the edges are the distinct values."""
    column = np.repeat([0.5, 1.0, 2.5, np.nan, 7.0], [3, 1, 5, 2, 2])
    edges = get_slicing_bins(X=column.reshape(-1, 1), method="quantile", bins=10**6, feature_names=["a"],
                             feature_types=["numerical"])[0]
    assert edges["a"].tolist() == [0.5, 1.0, 2.5, 7.0]


def test_equal_width_bins_past_the_rows_are_refused():
    X = np.arange(300.0).reshape(-1, 1)
    kw = dict(X=X, method="uniform", feature_names=["a"], feature_types=["numerical"])
    assert len(get_slicing_bins(bins=10000, **kw)[0]["a"]) == 10001  # a floor for short columns
    with pytest.raises(ValueError, match=r"^Argument 'bins' must be between 1 and 10000 for 300 values, got 10001$"):
        get_slicing_bins(bins=10001, **kw)
