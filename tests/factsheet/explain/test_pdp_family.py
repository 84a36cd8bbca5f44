"""H statistic, partial dependence, accumulated local effects and permutation importance against scikit-learn."""
import numpy as np
import pytest
from sklearn.inspection import partial_dependence, permutation_importance

from veltora.factsheet.explain.ale import ALEExplainer
from veltora.factsheet.explain.hstatistic import HStatistics
from veltora.factsheet.explain.pdp import PDPExplainer
from veltora.factsheet.explain.pfi import PFIExplainer


def test_h_statistic_on_friedman(friedman):
    ds, model = friedman
    res = HStatistics(ds, model).run(sample_size=500)
    t = res.table
    assert list(t.index) == list(t.columns) == ds.feature_names
    assert np.isnan(np.diag(t.to_numpy())).all()
    np.testing.assert_array_equal(t.to_numpy(), t.to_numpy().T)
    off = t.where(~np.eye(5, dtype=bool)).stack()
    assert off.idxmax() in {("x0", "x1"), ("x1", "x0")}
    # x3 and x4 enter additively: their pairs are near 0, far below the x0-x1 interaction
    for a in ("x3", "x4"):
        assert t.loc[a].drop(a).max() < 0.1 * off.max()
    assert res.key == "explain_hstatistic" and res.model == "GBM" and res.data == "friedman"
    assert list(res.inputs) == ["dataset", "grid_resolution", "percentiles", "random_state", "response_method", "sample_size"]
    assert res.value == t.to_dict(orient="dict") or res.value.keys() == t.to_dict().keys()
    assert res.get_figure_names() == [None]


def test_h_statistic_by_hand_and_row_sample(friedman):
    ds, model = friedman
    X = ds.get_X_y_data(dataset="test")[0]
    np.random.seed(3)
    rows = np.random.choice(len(X), 100, replace=False)
    Xs = X[rows]
    mu = model.predict(Xs).mean()
    kw = dict(grid_resolution=5, percentiles=(0, 1), method="brute", kind="average", response_method="auto")
    c0 = partial_dependence(model, Xs, [0], **kw)["average"][0] - mu
    c1 = partial_dependence(model, Xs, [1], **kw)["average"][0] - mu
    J = partial_dependence(model, Xs, [0, 1], **kw)["average"][0] - mu
    expected = ((J - c0[:, None] - c1[None, :]) ** 2).sum() / (J ** 2).sum()
    res = HStatistics(ds, model).run(sample_size=100, grid_resolution=5, random_state=3)
    assert res.table.loc["x0", "x1"] == pytest.approx(expected, rel=1e-10)
    # an additive model has no interaction; a pair with no joint effect at all is 0, not 0/0
    class Additive:
        name = "additive"

        def fit(self, X, y):
            self.is_fitted_ = True
            return self

        def predict(self, X):
            return 3 * X[:, 0] + X[:, 1] ** 2

    from sklearn.base import BaseEstimator, RegressorMixin
    additive = type("AdditiveModel", (Additive, RegressorMixin, BaseEstimator), {})().fit(X, None)
    t = HStatistics(ds, additive).run(sample_size=200, grid_resolution=4).table
    assert t.loc["x0", "x1"] == pytest.approx(0, abs=1e-12) and t.loc["x2", "x3"] == 0


def test_h_statistic_with_one_feature_draws(browser, linear):
    from veltora.data.tablehold import Tablehold
    ds, model = linear
    one = Tablehold(name="one")
    frame = ds.data[["x0", "y"]]
    one.load_dataframe(frame, target="y")
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet
    X, y, _ = one.get_X_y_data(dataset="train")
    m = VelElasticNet(name="one").fit(X, y)
    res = HStatistics(one, m).run()
    assert np.isnan(res.table.loc["x0", "x0"]) and res.table.shape == (1, 1)
    browser.assert_draws(res.options)


@pytest.mark.parametrize("features", ["x2", ("x2",), ["x2"], ("x2", None)])
def test_pdp_one_feature_equals_sklearn(friedman, features):
    ds, model = friedman
    res = PDPExplainer(ds, model).run(features, grid_resolution=7)
    X = ds.get_X_y_data(dataset="test")[0]
    ref = partial_dependence(model, X, [2], grid_resolution=7, percentiles=(0, 1), kind="average")
    np.testing.assert_allclose(res.value["Value"], ref["grid_values"][0])
    np.testing.assert_allclose(res.value["Effect"], ref["average"][0])
    assert list(res.table.columns) == ["Value", "Effect"] and len(res.table) == 7
    assert res.inputs["features"] == features
    opt = res.options
    assert opt["xAxis"][0]["name"] == "x2" and opt["title"]["text"] == "Partial Dependence Plot"


def test_pdp_pair_and_classifier(friedman, credit):
    ds, model = friedman
    res = PDPExplainer(ds, model).run(("x0", "x1"), grid_resolution=4)
    X = ds.get_X_y_data(dataset="test")[0]
    ref = partial_dependence(model, X, [0, 1], grid_resolution=4, percentiles=(0, 1), kind="average")
    np.testing.assert_allclose(res.table.to_numpy(), ref["average"][0])
    assert res.table.index.name == "x0" and res.table.columns.name == "x1"
    np.testing.assert_allclose(res.table.index, ref["grid_values"][0])
    cds, cmodel = credit
    # the default "decision_function" falls back to the probability for a classifier without one
    res = PDPExplainer(cds, cmodel).run("Balance", sample_size=300)
    Xc = cds.get_X_y_data(dataset="test")[0]
    np.random.seed(0)
    rows = np.random.choice(len(Xc), 300, replace=False)
    ref = partial_dependence(cmodel, Xc[rows], [cds.feature_names.index("Balance")], grid_resolution=20, percentiles=(0, 1), kind="average")
    np.testing.assert_allclose(res.value["Effect"], ref["average"][0])


@pytest.mark.parametrize("features", ["grp", ("x", "grp"), ("grp", "city")])
def test_pdp_grid_of_a_text_feature_is_its_categories(text_regression, features):
    ds, model = text_regression
    names = [features] if isinstance(features, str) else list(features)
    res = PDPExplainer(ds, model).run(features, grid_resolution=10)
    X = ds.get_X_y_data(dataset="test")[0]
    ref = partial_dependence(model, X, [ds.feature_names.index(f) for f in names], grid_resolution=10,
                             percentiles=(0, 1), categorical_features=[1, 3], kind="average")
    np.testing.assert_allclose(res.value["Effect"], ref["average"][0])
    grids = [res.value["Value"]] if len(names) == 1 else res.value["Value"]
    for name, grid, expected in zip(names, grids, ref["grid_values"]):
        if name != "x":  # every category, 12 of "grp" with a grid of 10
            assert list(grid) == sorted(set(X[:, ds.feature_names.index(name)]))
        np.testing.assert_array_equal(grid, expected)
    # the chart's category axes name each grid point
    axes = [res.options["xAxis"][0]["data"], res.options["yAxis"][0].get("data")][:len(grids)]
    for axis, grid in zip(axes, grids):
        assert axis == [g if isinstance(g, str) else f"{g:.4g}" for g in grid]


def test_h_statistic_over_text_features(text_regression):
    ds, model = text_regression
    t = HStatistics(ds, model).run(grid_resolution=10).table
    assert list(t.index) == list(t.columns) == ["x", "grp", "z", "city"]
    # the linear model is additive in every feature, text ones included: no pair interacts
    np.testing.assert_allclose(t.to_numpy()[~np.eye(4, dtype=bool)], 0, atol=1e-12)


@pytest.mark.parametrize("features, message", [((), "one feature or a pair"), (("x0", "x1", "x2"), "one feature or a pair"),
                                                ((None, None), "one feature or a pair")])
def test_pdp_refuses_other_counts_before_computing(friedman, features, message):
    ds, model = friedman
    with pytest.raises(ValueError, match=message):
        PDPExplainer(ds, model).run(features)


@pytest.mark.parametrize("run", [lambda ds, m: PDPExplainer(ds, m).run("Utilisation"),
                                 lambda ds, m: PDPExplainer(ds, m).run(("x0", "Utilisation")),
                                 lambda ds, m: ALEExplainer(ds, m).run("Utilisation")])
def test_unknown_feature_names_the_feature_and_the_features(friedman, run):
    ds, model = friedman
    with pytest.raises(ValueError, match=r"Unknown feature 'Utilisation'.*\['x0', 'x1', 'x2', 'x3', 'x4'\]"):
        run(ds, model)


def test_pfi_equals_sklearn_on_the_same_rows(friedman):
    ds, model = friedman
    X, y, _ = ds.get_X_y_data(dataset="test")
    np.random.seed(11)
    res = PFIExplainer(ds, model).run(sample_size=200, n_repeats=3, random_state=5)
    np.random.seed(11)
    rows = np.random.choice(len(X), 200, replace=False)
    ref = permutation_importance(model, X[rows], y[rows], n_repeats=3, random_state=5).importances_mean
    np.testing.assert_allclose(res.value["Importance"], np.clip(ref, 0, np.inf))
    assert list(res.value["Name"]) == ds.feature_names and list(res.table.columns) == ["Name", "Importance"]
    # the chart lists the features by ascending importance
    assert res.options["yAxis"][0]["data"] == list(np.array(ds.feature_names)[np.argsort(res.value["Importance"])])
    assert res.inputs == {"dataset": "test", "n_repeats": 3, "random_state": 5, "sample_size": 200}


def test_ale_of_a_linear_model_is_its_slope(linear):
    ds, model = linear
    res = ALEExplainer(ds, model).run("x0", grid_resolution=10)
    edges, effect = res.value["Value"], res.value["Effect"]
    np.testing.assert_allclose(np.diff(effect) / np.diff(edges), 2.0, rtol=0.02)
    X = ds.get_X_y_data(dataset="test")[0]
    # centred on the rows: each interval's mid-effect weighted by its rows sums to 0
    counts = np.bincount(np.clip(np.searchsorted(edges, X[:, 0]) - 1, 0, len(edges) - 2), minlength=len(edges) - 1)
    assert abs((counts * (effect[:-1] + effect[1:]) / 2).sum()) < 1e-9
    assert list(res.table.columns) == ["Value", "Effect"] and res.key == "explain_ale"


def test_ale_of_a_numeric_feature_beside_text_features(text_regression):
    ds, model = text_regression
    value = ALEExplainer(ds, model).run("x", grid_resolution=10).value
    np.testing.assert_allclose(np.diff(value["Effect"]) / np.diff(value["Value"]), 2.0, rtol=0.02)


@pytest.mark.parametrize("call, message", [
    (lambda t: t(HStatistics).run(sample_size=True), "Argument 'sample_size' has incorrect type (expected int, got bool)"),
    (lambda t: t(HStatistics).run(sample_size=100.0), "Argument 'sample_size' has incorrect type (expected int, got float)"),
    (lambda t: t(HStatistics).run(percentiles=[0, 1]), "Argument 'percentiles' has incorrect type (expected tuple, got list)"),
    (lambda t: t(PDPExplainer).run("x0", random_state=np.int64(1)), "Argument 'random_state' has incorrect type (expected int, got numpy.int64)"),
    (lambda t: t(PDPExplainer).run("x0", dataset=None), "Argument 'dataset' has incorrect type (expected str, got NoneType)"),
    (lambda t: t(PFIExplainer).run(sample_size=np.int64(5)), "Argument 'sample_size' has incorrect type (expected int, got numpy.int64)"),
    (lambda t: t(ALEExplainer).run("x0", grid_resolution=2.0), "Argument 'grid_resolution' has incorrect type (expected int, got float)"),
])
def test_fixed_type_errors(friedman, call, message):
    ds, model = friedman
    with pytest.raises(TypeError) as err:
        call(lambda cls: cls(ds, model))
    assert str(err.value) == message


@pytest.mark.parametrize("cls, args", [(PFIExplainer, ()), (PDPExplainer, ("x0",)), (ALEExplainer, ("x0",)),
                                       (HStatistics, ())])
@pytest.mark.parametrize("size", [0, -5])
def test_a_sample_of_no_rows_is_refused_naming_sample_size(friedman, cls, args, size):
    ds, model = friedman
    with pytest.raises(ValueError, match=rf"^sample_size must be at least 1 \(a number of rows; None takes every row\), got {size}$"):
        cls(ds, model).run(*args, sample_size=size)


def test_unknown_task_type_is_named_before_any_model_call(friedman):
    ds, model = friedman

    class Odd:
        name, task_type, feature_names = "odd", "ranking", ["x0"]

        def get_X_y_data(self, **kw):
            raise AssertionError("read")

    for cls, args in [(HStatistics, ()), (PDPExplainer, ("x0",)), (ALEExplainer, ("x0",))]:
        with pytest.raises(ValueError, match="'ranking'"):
            cls(Odd(), model).run(*args)


def test_charts_draw(browser, friedman, credit, text_regression):
    ds, model = friedman
    cds, cmodel = credit
    tds, tmodel = text_regression
    browser.assert_draws(
        PDPExplainer(tds, tmodel).run("grp").options,
        PDPExplainer(tds, tmodel).run(("x", "grp"), grid_resolution=5).options,
        HStatistics(ds, model).run(sample_size=200, grid_resolution=4).options,
        PDPExplainer(ds, model).run("x0").options,
        PDPExplainer(ds, model).run(("x0", "x1"), grid_resolution=5).options,
        PFIExplainer(ds, model).run(sample_size=200, n_repeats=2).options,
        ALEExplainer(ds, model).run("x1").options,
        HStatistics._visualize(["a", "b"], [0.1, 0.3]),
    )
