import numpy as np
import pandas as pd
import pytest

from veltora.factsheet.diagnose.evenbucket import Evenbucket
from veltora.factsheet.utils import calculate_metric, get_scorer_funcs, get_slicing_bins, parse_group_config

CREDIT_GROUPS = {"Gender": {"feature": "Gender", "protected": 1, "reference": 0},
                 "Race": {"feature": "Race", "protected": 0, "reference": 1}}
SEEDED_GROUPS = {"Group": {"feature": "Group", "protected": 1, "reference": 0},
                 "Older": {"feature": "Age", "protected": {"lower": 60}, "reference": {"upper": 60}}}


def bin_by_bin(ds, model, groups, metric, performance_metric, features, method="uniform", bins=10, dataset="test"):
    """The sweep written out plainly: per feature and per bin (numpy digitize on the inner edges), the bin's rows
    take their mean in a fresh copy of X and are predicted again, bin after bin."""
    X, y, w = ds.get_X_y_data(dataset=dataset)
    reg = ds.task_type == "regression"
    _, score, predict_func = get_scorer_funcs(model, performance_metric)
    parsed = parse_group_config(data=ds.get_protected_data(dataset=dataset), feature_names=ds.protected_feature_names,
                                group_config=groups)

    def fair(Z):
        return model.predict(Z).ravel() if reg else model.predict_proba(Z)[:, 1]

    base = fair(X)
    edges_of = get_slicing_bins(X=X, residuals=y.ravel() - base, sample_weight=w, feature_names=ds.feature_names,
                                feature_types=ds.feature_types, method=method, bins=bins)[0]
    out = {}
    for f in [None] + list(features):
        W, fp, pp = X.astype(float), base.copy(), predict_func(X)
        edges = edges_of.get(f, [])
        if len(edges) >= 2:
            j = ds.feature_names.index(f)
            b = np.digitize(X[:, j], edges[1:-1], right=False)
            for k in range(len(edges) - 1):
                rows = np.where(b == k)[0]
                if len(rows):
                    W[rows, j] = np.mean(W[rows, j])
                    fp[rows], pp[rows] = fair(W[rows]), predict_func(W[rows])
        out["No Binning" if f is None else f] = {
            "Performance_metrics": {performance_metric: score(y=y, prediction=pp, sample_weight=w)},
            "Fairness_metrics": {g: calculate_metric(metric=metric, y=y, prediction=fp, protected=v["protected"],
                                                     reference=v["reference"], favorable_label=1)
                                 for g, v in parsed.items()}}
    return out


def panels(chart):
    """(value axis name, bar values, baseline line) of the performance and the fairness panel."""
    bars = [s for s in chart["series"] if s["type"] == "bar"]
    lines = [s["markLine"]["data"][0]["xAxis"] for s in chart["series"] if s["type"] == "line"]
    return [(chart["xAxis"][i]["name"], [d["value"][0] for d in bars[i]["data"]], lines[i]) for i in range(2)]


@pytest.mark.parametrize("case,method,bins", [
    ("classification", "uniform", 10),
    ("classification", "quantile", 4),
    ("classification", "auto-xgb1", 8),
    ("regression", "uniform", 10),
    ("regression", "precompute", {"x1": [-1.0, 0.0, 1.0], "x2": [-5.0, 5.0], "x3": [0.2, 0.5, 0.6, 0.9]}),
])
def test_every_entry_is_the_bin_by_bin_sweep(case, method, bins, credit, credit_models, regression, regression_models):
    ds, model, groups = ((credit, credit_models[0], CREDIT_GROUPS) if case == "classification"
                         else (regression, regression_models[0], SEEDED_GROUPS))
    metric, performance = ("AIR", "AUC") if case == "classification" else ("SMD", "MSE")
    before = ds.data.copy()
    res = Evenbucket(ds, model).run(groups, binning_method=method, bins=bins)
    want = bin_by_bin(ds, model, groups, metric, performance, ds.feature_names, method, bins)
    base = want.pop("No Binning")
    assert res.value == want and list(res.value) == ds.feature_names
    if case == "regression":  # a feature without bins (categorical, or left out of the edges) keeps its values
        assert res.value["cat"] == base
    assert ds.data.equals(before)

    assert (res.key, res.data, res.model) == ("diagnose_evenbucket", ds.name, "XGB")
    assert list(res.inputs) == sorted(res.inputs) and res.inputs["metric"] is None and res.inputs["bins"] is bins
    assert list(res.table) == ["Fairness", "Performance"]
    fairness, perf = res.table["Fairness"], res.table["Performance"]
    assert fairness.columns.tolist() == perf.columns.tolist() == ds.feature_names
    assert fairness.index.tolist() == list(groups) and perf.index.tolist() == [performance]
    assert all(fairness.loc[g, f] == want[f]["Fairness_metrics"][g] for g in groups for f in want)
    assert perf.loc[performance].tolist() == [want[f]["Performance_metrics"][performance] for f in want]

    assert list(res.options) == list(groups)
    for g, chart in res.options.items():
        assert chart["chart_id"] and chart["title"][0]["text"] == g
        assert [a["name"] for a in chart["yAxis"]] == ["Binning Features"] * 2
        assert all(a["data"] == ds.feature_names for a in chart["yAxis"])
        assert [a["splitNumber"] for a in chart["xAxis"]] == [3, 3]
        (pname, pvalues, pline), (fname, fvalues, fline) = panels(chart)
        assert (pname, pvalues, pline) == (performance, perf.loc[performance].tolist(),
                                           base["Performance_metrics"][performance])
        assert (fname, fvalues, fline) == (metric, fairness.loc[g].tolist(), base["Fairness_metrics"][g])
        for axis, line in zip(chart["xAxis"], (pline, fline)):  # the baseline is always in view
            assert axis["min"] <= line <= axis["max"]


class Recorder:
    """A linear regression model that records every matrix it is asked to predict."""

    name = "recorder"

    def __init__(self, coef):
        self.coef, self.seen = np.asarray(coef, dtype=float), []

    def predict(self, X):
        self.seen.append(np.array(X, copy=True))
        X = np.asarray(X, dtype=float)
        return np.where(np.isfinite(X), X, 0.0) @ self.coef


class Frame:
    """A data set given as arrays, for the dtypes and shapes a table would not produce."""

    name, task_type, protected_feature_names = "frame", "regression", ["G"]

    def __init__(self, X, y, types=None):
        self.X, self.y = X, y
        self.feature_names = [f"f{j}" for j in range(X.shape[1])]
        self.feature_types = types or ["numerical"] * X.shape[1]
        self.protected = pd.DataFrame({"G": np.arange(len(y)) % 2})

    def get_X_y_data(self, dataset="test"):
        return self.X, self.y, None

    def get_protected_data(self, dataset="test"):
        return self.protected


GROUP = {"G": {"feature": "G", "protected": 1, "reference": 0}}


def test_one_call_per_feature_on_its_bin_means():
    rng = np.random.default_rng(3)
    n = 5000
    X = np.column_stack([rng.normal(size=n), rng.exponential(size=n), rng.uniform(size=n)])
    X[rng.choice(n, 40, replace=False), 1] = np.nan
    X[7, 1] = np.inf
    kept = X.copy()
    model = Recorder([1.0, -2.0, 0.5])
    Evenbucket(Frame(X, rng.normal(size=n)), model).run(GROUP, bins=7)
    assert len(model.seen) == 4  # the baseline, then one call per feature on all rows
    assert np.array_equal(X, kept, equal_nan=True) and np.array_equal(model.seen[0], X, equal_nan=True)
    for j, W in enumerate(model.seen[1:]):
        others = [k for k in range(3) if k != j]
        assert np.array_equal(W[:, others], X[:, others], equal_nan=True)
        x, finite = X[:, j], np.isfinite(X[:, j])
        edges = np.linspace(x[finite].min(), x[finite].max(), 8)
        b = np.digitize(x, edges[1:-1])
        want = x.copy()
        for k in range(7):  # numpy's own mean of each bin, to the last bit; what is not finite stays as it is
            rows = finite & (b == k)
            want[rows] = np.mean(x[rows])
        assert np.array_equal(W[:, j], want, equal_nan=True)


def test_integer_features_and_a_column_target():
    """Bin means of an integer column are not truncated, and a column-shaped target is used flat."""
    rng = np.random.default_rng(4)
    n = 600
    X = np.column_stack([rng.integers(0, 10, size=n), rng.integers(-3, 3, size=n)])
    y = (X @ [1.0, 0.5] + rng.normal(size=n)).reshape(-1, 1)
    model = Recorder([1.0, 0.5])
    res = Evenbucket(Frame(X, y), model).run(GROUP, binning_features="f0", bins=3)
    assert list(res.value) == ["f0"] and res.inputs["binning_features"] == "f0"
    W = X.astype(float)
    b = np.digitize(X[:, 0], np.linspace(0, 9, 4)[1:-1])
    W[:, 0] = np.array([X[b == k, 0].mean() for k in range(3)])[b]
    assert sorted(set(W[:, 0])) != sorted(set(np.trunc(W[:, 0])))  # a mean between two integers
    assert res.value["f0"]["Performance_metrics"]["MSE"] == pytest.approx(np.mean((y.ravel() - W @ [1.0, 0.5]) ** 2),
                                                                          rel=1e-12)


def test_one_bin_is_the_mean_of_the_column(credit, credit_models):
    model = credit_models[0]
    X, y, _ = credit.get_X_y_data(dataset="test")
    kept = X.copy()
    res = Evenbucket(credit, model).run(CREDIT_GROUPS, performance_metric="LogLoss", binning_features=["Balance", "Mortgage"],
                                        bins=1)
    _, score, _ = get_scorer_funcs(model, "LogLoss")
    for f in ("Balance", "Mortgage"):
        W = X.copy()
        j = credit.feature_names.index(f)
        W[:, j] = X[:, j].mean()
        by_hand = score(y=y, prediction=model.predict_proba(W)[:, 1])
        assert res.value[f]["Performance_metrics"]["LogLoss"] == pytest.approx(by_hand, rel=1e-12)
    assert list(res.value) == ["Balance", "Mortgage"]
    assert np.array_equal(credit.get_X_y_data(dataset="test")[0], kept)


def test_an_entry_of_fewer_than_two_edges_keeps_the_baseline(credit, credit_models):
    model = credit_models[0]
    binned = Evenbucket(credit, model).run(CREDIT_GROUPS, binning_method="precompute", binning_features=["Balance"],
                                           bins={"Balance": [0, 2000, 4000, 6000]})
    res = Evenbucket(credit, model).run(CREDIT_GROUPS, binning_method="precompute",
                                        binning_features=["Balance", "Utilization"],
                                        bins={"Balance": [3000.0], "Utilization": []})
    X, y, _ = credit.get_X_y_data(dataset="test")
    _, score, _ = get_scorer_funcs(model, "AUC")
    baseline = score(y=y, prediction=model.predict_proba(X)[:, 1])
    for f in ("Balance", "Utilization"):
        assert res.value[f]["Performance_metrics"]["AUC"] == pytest.approx(baseline, rel=1e-12)
    assert binned.value["Balance"]["Performance_metrics"]["AUC"] != pytest.approx(baseline, rel=1e-12)


class Stricter(Evenbucket):
    FAIRNESS_METRIC_CLASSIFICATION = "PR"
    CLASSIFICATION_METRIC_DEFAULT = "Brier"


def test_class_defaults_are_read_through_the_instance(credit, credit_models):
    res = Stricter(credit, credit_models[1]).run(CREDIT_GROUPS, binning_features=("Utilization",), bins=3)
    want = bin_by_bin(credit, credit_models[1], CREDIT_GROUPS, "PR", "Brier", ["Utilization"], bins=3)
    assert res.value["Utilization"] == want["Utilization"]
    assert [p[0] for p in panels(res.options["Race"])] == ["Brier", "PR"]

    class Broken(Evenbucket):
        FAIRNESS_METRIC_CLASSIFICATION = 3

    with pytest.raises(TypeError, match="Expected unicode, got int"):
        Broken(credit, credit_models[1]).run(CREDIT_GROUPS)


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(favorable_label=True), TypeError, r"Argument 'favorable_label' has incorrect type \(expected int, got bool\)"),
    (dict(dataset=None), TypeError, r"Argument 'dataset' has incorrect type \(expected str, got NoneType\)"),
    (dict(binning_method=None), TypeError, r"Argument 'binning_method' has incorrect type \(expected str, got NoneType\)"),
    (dict(performance_metric=np.str_("AUC")), TypeError, r"expected str, got numpy.str_"),
    (dict(binning_features=["Balance", "nope"]), KeyError, "'nope'"),
    (dict(binning_features=[]), ValueError, "binning_features is empty"),
    (dict(binning_features=5), ValueError, "binning_features must be a feature name"),
    (dict(binning_method="precompute", bins={"Income": [0, 1]}, binning_features="Income"), ValueError,
     "'Income' has bin edges but is not a feature"),
    (dict(group_config={}), ValueError, "group_config is empty"),
    (dict(group_config=[("Race", 1)]), ValueError, "group_config must be a dict"),
])
def test_refused_before_any_work(untouchable, kwargs, error, message):
    args = dict(group_config=CREDIT_GROUPS)
    args.update(kwargs)
    ds = untouchable(feature_names=["Balance", "Mortgage"])
    ds.protected_feature_names = ["Gender", "Race"]
    with pytest.raises(error, match=message) as info:
        Evenbucket(ds, untouchable()).run(**args)
    if error is KeyError:
        assert info.value.args == ("nope",)


def test_text_features_are_refused():
    X = np.array([[1.0, "a"], [2.0, "b"], [3.0, "a"], [4.0, "b"]], dtype=object)
    ds = Frame(X, np.arange(4.0), types=["numerical", "categorical"])
    with pytest.raises(ValueError, match="every feature must be numeric"):
        Evenbucket(ds, Recorder([1.0, 0.0])).run(GROUP)


def test_through_the_fact_sheet(credit, credit_models):
    from veltora.factsheet.quillbook import Quillbook

    model = credit_models[0]
    args = dict(binning_features=["Balance", "Utilization"], binning_method="precompute",
                bins={"Balance": [0, 2000, 4000, 6000], "Utilization": [0.0, 0.3, 0.6, 1.0]})
    sheet = Quillbook(dataset=credit, model=model, name="evenbucket")
    got = sheet.diagnose_evenbucket(CREDIT_GROUPS, performance_metric="ACC", **args)
    want = Evenbucket(credit, model).run(CREDIT_GROUPS, performance_metric="ACC", **args)
    assert got.value == want.value and got.inputs == want.inputs
    assert got.table["Performance"].equals(want.table["Performance"])


def test_charts_draw(browser, regression, regression_models):
    res = Evenbucket(regression, regression_models[1]).run(SEEDED_GROUPS, binning_method="quantile", bins=5)
    assert res.get_figure_names() == ["Group", "Older"]
    browser.assert_draws(*res.options.values())
    for chart in res.options.values():  # bars from 0, so their lengths compare; the baseline line in view
        for axis, (_, values, baseline) in zip(chart["xAxis"], panels(chart)):
            assert axis["min"] <= min(0, baseline, *values) and axis["max"] >= max(0, baseline, *values)
