"""The five slicing compares: shared bins from the first model, one per-model test per model, aligned charts."""
import importlib

import numpy as np
import pandas as pd
import pytest

from veltora.factsheet.utils.slicing_utils import get_slicing_bins

CHART_KEYWORDS = ["scores", "ticks", "counts", "labels", "threshold", "feature_name", "name", "metric"]


def compare_class(name):
    module = importlib.import_module(f"veltora.factsheet.compare.{name}")
    return module, getattr(module, f"Compare{name.capitalize()}"), getattr(module, name.capitalize())


def group_config(ds):
    if ds.task_type == "regression":
        return {"G": {"feature": "Group", "protected": 1, "reference": 0}}
    return {"Race": {"feature": "Race", "protected": 0.0, "reference": 1.0},
            "Gender": {"feature": "Gender", "protected": 1.0, "reference": 0.0}}


# name: (the run's own keywords, the split of the bins, the score key, the count key, the chart's metric label)
# for a metric settled to m.
CASES = {
    "cohortscore": (dict(), "dataset", lambda m: m, "Size", lambda m: m),
    "cohortgap": (dict(), "train_dataset", lambda m: "gap", "train-Size", lambda m: f"{m} gap"),
    "cohortsturdy": (dict(n_repeats=2, noise_levels=0.2), "dataset", lambda m: m, "Size", lambda m: m),
    "cohorttrust": (dict(alpha=0.2), "train_dataset", lambda m: "Width", "Size", lambda m: "Width"),
    "cohortequity": (dict(), "dataset", lambda m: m, "Size", lambda m: m),
}
DEFAULT_SPLIT = {"cohortgap": "train"}


def settled(name, ds):
    if name == "cohortequity":
        return "SMD" if ds.task_type == "regression" else "AIR"
    if name == "cohorttrust":
        return "width"
    return "MSE" if ds.task_type == "regression" else "AUC"


def make_chart_recorder(cls, calls):
    class Recorded(cls):
        def _visualize_1D_numerical_multi(self, **kw):
            calls.append(("numerical", kw))
            return super()._visualize_1D_numerical_multi(**kw)

        def _visualize_1D_categorical_multi(self, **kw):
            calls.append(("categorical", kw))
            return super()._visualize_1D_categorical_multi(**kw)
    return Recorded


@pytest.mark.parametrize("name", list(CASES))
def test_shared_bins_and_one_per_model_test_per_model(name, task_case, monkeypatch):
    ds, models = task_case
    module, Compare, PerModel = compare_class(name)
    own, split_param, score_key, count_key, label = CASES[name]
    feature = "Utilization" if ds.task_type == "classification" else "x3"
    bins_calls, chart_calls = [], []

    def recording_bins(**kw):
        bins_calls.append(kw)
        return get_slicing_bins(**kw)
    monkeypatch.setattr(module, "get_slicing_bins", recording_bins)
    args = dict(own, method="quantile", bins=4)
    if name == "cohortequity":
        args["group_config"] = group_config(ds)
    res = make_chart_recorder(Compare, chart_calls)(ds, models).run(features=feature, **args)

    # The bins: once, on the first model's residuals on the reference split, every feature passed.
    (call,) = bins_calls
    split = args.get(split_param, DEFAULT_SPLIT.get(name, "test"))
    X, y, w = ds.get_X_y_data(dataset=split)
    first = models[0]
    pred = first.predict(X) if ds.task_type == "regression" else first.predict_proba(X)[:, 1]
    np.testing.assert_allclose(call["residuals"], np.asarray(y, float).ravel() - pred)
    assert list(call) == ["X", "residuals", "sample_weight", "feature_names", "feature_types", "method", "bins", "n_estimators"]
    assert (call["method"], call["bins"], call["n_estimators"], call["feature_names"]) == ("quantile", 4, 1000, ds.feature_names)
    bins_dict = get_slicing_bins(**call)[0]

    # Every model's entry is its own test on those bins with the settled metric.
    metric = settled(name, ds)
    assert (res.key, res.model, list(res.value)) == (f"compare_{name}", [m.name for m in models], [m.name for m in models])
    per_model_args = {k: v for k, v in args.items() if k not in ("method", "bins")}
    for m in models:
        alone = PerModel(ds, m).run(features=(feature,), method="precompute", bins=bins_dict, metric=metric, **per_model_args)
        assert res.value[m.name] == alone.value
    assert list(res.inputs) == sorted(res.inputs)
    assert res.inputs["metric"] == (None if name != "cohorttrust" else "width")

    # The chart method is found through self and gets exactly its keywords.
    groups = list(args["group_config"]) if name == "cohortequity" else [None]
    assert len(chart_calls) == len(groups)
    for (kind, kw), group in zip(chart_calls, groups):
        assert kind == "numerical" and list(kw) == CHART_KEYWORDS
        records = {m: (v[group] if group else v) for m, v in res.value.items()}
        first_records = records[models[0].name]
        assert kw["ticks"].tolist() == [r["Segment"] for r in first_records]
        assert kw["counts"].tolist() == [r[count_key] for r in first_records]
        for m in models:
            np.testing.assert_allclose(kw["scores"][m.name], [r[score_key(metric)] for r in records[m.name]])
            assert kw["labels"][m.name].tolist() == [m.name] * len(first_records)
        assert kw["metric"] == label(metric) and kw["feature_name"] == feature and kw["threshold"] is None
        assert kw["name"] == f"{name.capitalize()} Comparison" + (f" ({group})" if group else "")
    if name == "cohortequity":
        assert list(res.options) == groups and isinstance(res.table, dict)
    else:
        assert "chart_id" in res.options
        assert res.table.columns.get_level_values(0).unique().tolist() == [m.name for m in models]


@pytest.mark.parametrize("name", ["cohortscore", "cohortequity"])
def test_categorical_ticks_are_text(name, regression, regression_models):
    _, Compare, _ = compare_class(name)
    calls = []
    args = dict(group_config=group_config(regression)) if name == "cohortequity" else {}
    res = make_chart_recorder(Compare, calls)(regression, regression_models).run(features="cat", **args)
    (kind, kw), = calls
    assert kind == "categorical" and kw["ticks"].dtype.kind == "U" and kw["ticks"].tolist() == ["0.0", "1.0", "2.0"]
    chart = res.options if name == "cohortscore" else res.options["G"]
    assert chart["xAxis"][0]["data"] == ["0.0", "1.0", "2.0"]


class FakeTest:
    """A per-model test whose bins differ by model: the compare must align them by segment."""
    segments = {"A": ["a", "b", "d"], "B": ["b", "c", "d"]}
    calls = []

    def __init__(self, dataset, model):
        self.model = model

    def run(self, **kw):
        FakeTest.calls.append(kw)
        recs = [{"Segment": s, "Size": 10 + i, "MSE": float(i + 1)} for i, s in enumerate(self.segments[self.model.name])]

        class Result:
            value, table = recs, pd.DataFrame(recs)
        return Result


class Named:
    def __init__(self, name, model):
        self.name, self.model = name, model

    def predict(self, X):
        return self.model.predict(X)


def test_scores_are_aligned_by_segment(regression, regression_models, monkeypatch):
    module, Compare, _ = compare_class("cohortscore")
    monkeypatch.setattr(module, "Cohortscore", FakeTest)
    calls = []
    models = [Named("A", regression_models[0]), Named("B", regression_models[1])]
    make_chart_recorder(Compare, calls)(regression, models).run("x1")
    (_, kw), = calls
    assert kw["ticks"].tolist() == ["a", "b", "c", "d"]
    assert kw["counts"].tolist() == [10, 11, 11, 12]
    np.testing.assert_array_equal(kw["scores"]["A"], [1.0, 2.0, np.nan, 3.0])
    np.testing.assert_array_equal(kw["scores"]["B"], [np.nan, 1.0, 2.0, 3.0])


@pytest.mark.parametrize("name,given,passed", [
    ("cohortsturdy", dict(n_repeats=3, random_state=5, perturb_method="quantile"),
     dict(n_repeats=3, random_state=5, perturb_method="quantile", noise_levels=0.1, perturb_features=None)),
    ("cohorttrust", dict(test_size=0.3, alpha=0.2, max_depth=3, precision=2, width_threshold=0.2),
     dict(test_size=0.3, alpha=0.2, max_depth=3, precision=2, width_threshold=0.2, random_state=0)),
    ("cohorttrust", dict(), dict(test_size=0.5, alpha=0.1, max_depth=5, precision=None)),
])
def test_own_settings_reach_every_per_model_test(name, given, passed, regression, regression_models, monkeypatch):
    module, Compare, PerModel = compare_class(name)
    FakeTest.calls = []
    monkeypatch.setattr(module, PerModel.__name__, FakeTest)
    key = {"cohorttrust": "Width"}.get(name, "MSE")
    monkeypatch.setattr(FakeTest, "run", lambda self, **kw: FakeTest.calls.append(kw) or type(
        "R", (), {"value": [{"Segment": "a", "Size": 1, key: 1.0}], "table": pd.DataFrame({"x": [1]})}))
    Compare(regression, regression_models).run("x1", **given)
    assert len(FakeTest.calls) == 2
    for kw in FakeTest.calls:
        assert kw["method"] == "precompute" and kw["features"] == ("x1",)
        assert {k: kw[k] for k in passed} == passed
    if "width_threshold" not in given and name == "cohorttrust":
        assert "width_threshold" not in FakeTest.calls[0]   # None: the per-model test's own default


class Ages:
    """One integer feature "x" and a regression target; the test split's values lie beyond the training split's."""
    task_type, name, feature_names, feature_types = "regression", "ages", ["x"], ["numerical"]

    def __init__(self):
        rng = np.random.default_rng(4)
        cut = lambda a: (a[:, None], 0.1 * a + rng.normal(0, 0.5, len(a)), None)  # noqa: E731
        self.splits = {"train": cut(rng.integers(30, 61, 300).astype(float)), "test": cut(np.r_[18.0, rng.integers(25, 80, 300), 90])}

    def get_X_y_data(self, dataset="main"):
        return self.splits[dataset]


class Scaled:
    def __init__(self, name, a):
        self.name, self.a = name, a

    def predict(self, X):
        return self.a * np.asarray(X)[:, 0]


@pytest.mark.parametrize("name,kw,sizes", [
    ("cohortscore", dict(bins=4), {"Size": "test"}),
    ("cohortscore", dict(method="precompute", bins={"x": [36, 45.5, 55]}), {"Size": "test"}),
    ("cohortgap", dict(bins=4), {"train-Size": "train", "test-Size": "test"}),
    ("cohortgap", dict(method="precompute", bins={"x": [36, 45.5, 55]}), {"train-Size": "train", "test-Size": "test"}),
    ("cohorttrust", dict(train_dataset="train", bins=4), {"Size": "test"}),
])
def test_shared_labels_hold_the_rows_of_every_split_scored(name, kw, sizes):
    """The first model's bins, every model's rows: each printed interval holds the rows counted in each split,
    rows beyond the end edges too, integer data print integer edges, and the chart's ticks are those labels."""
    ds = Ages()
    _, Compare, _ = compare_class(name)
    res = Compare(ds, [Scaled("a", 0.1), Scaled("b", 0.12)]).run("x", **kw)
    ticks = [r["Segment"] for r in res.value["a"]]
    for records in res.value.values():
        assert [r["Segment"] for r in records] == ticks
        for rec in records:
            low, high = (float(t) for t in rec["Segment"][1:-1].split(", "))
            assert low.is_integer() and high.is_integer(), rec["Segment"]
            for key, split in sizes.items():
                x = ds.get_X_y_data(split)[0][:, 0]
                assert rec[key] == ((x >= low) & ((x <= high) if rec["Segment"].endswith("]") else (x < high))).sum()
    assert ticks[0].startswith("[18,") and ticks[-1].endswith(", 90]")
    assert res.options["xAxis"][0]["data"] == ticks


def test_same_name_twice_keeps_one_entry(regression, regression_models):
    _, Compare, _ = compare_class("cohortscore")
    m = regression_models[0]
    res = Compare(regression, [m, m]).run("x1", bins=3)
    assert res.model == [m.name, m.name] and list(res.value) == [m.name]


@pytest.mark.parametrize("name", list(CASES))
def test_empty_model_list_refused_before_any_data(name, untouchable):
    _, Compare, _ = compare_class(name)
    args = ("a",) if name != "cohortequity" else ({"G": {}}, "a")
    with pytest.raises(ValueError, match=f"Compare{name.capitalize()} requires at least one model"):
        Compare(untouchable("regression", ["a"]), []).run(*args)


@pytest.mark.parametrize("name,kw,error,match", [
    ("cohortscore", dict(features=["x"]), TypeError, r"'features' has incorrect type \(expected str, got list"),
    ("cohortgap", dict(features="a", n_estimators=True), TypeError, r"'n_estimators' has incorrect type \(expected int, got bool"),
    ("cohorttrust", dict(features="a", precision=2.0), TypeError, r"'precision' has incorrect type \(expected int, got float"),
    ("cohorttrust", dict(features="a", metric=None), TypeError, r"'metric' has incorrect type"),
    ("cohorttrust", dict(features="a", metric="depth"), ValueError, "'width' or 'coverage'"),
    ("cohortsturdy", dict(features="a", n_repeats=np.int64(5)), TypeError, r"'n_repeats' has incorrect type \(expected int, got numpy.int64"),
    ("cohortequity", dict(group_config={}, features="a", favorable_label=True), TypeError, "'favorable_label'"),
    ("cohortequity", dict(group_config=None, features="a"), ValueError, "group_config must be a dict .*not NoneType"),
    ("cohortequity", dict(group_config=["a"], features="Balance"), ValueError, "group_config must be a dict .*not list"),
    ("cohortequity", dict(group_config={}, features="a"), ValueError, "group_config is empty"),
    ("cohortscore", dict(features="nope"), ValueError, "Unknown feature 'nope'"),
])
def test_refused_before_any_data_is_read(name, kw, error, match, untouchable):
    _, Compare, _ = compare_class(name)
    with pytest.raises(error, match=match):
        Compare(untouchable("regression", ["a"]), [untouchable("regression")]).run(**kw)


def test_trust_coverage_and_inputs(regression, regression_models):
    _, Compare, _ = compare_class("cohorttrust")
    res = Compare(regression, regression_models).run("x2", metric="coverage", test_size=1 / 4, alpha=0.2, bins=3)
    assert res.options["yAxis"][0]["name"] == "Coverage"
    assert res.inputs["metric"] == "coverage" and res.inputs["width_threshold"] is None
    assert [r["Size"] for r in res.value["XGB"]] == [r["Size"] for r in res.value["Tree"]]


def test_trust_accepts_what_it_does_not_use(regression, regression_models, credit, credit_models):
    _, Compare, _ = compare_class("cohorttrust")
    res = Compare(regression, regression_models).run("x2", train_dataset="train", test_size=1, alpha=1, bins=3)
    assert (res.inputs["test_size"], res.inputs["alpha"]) == (1.0, 1.0)
    assert type(res.inputs["test_size"]) is float and type(res.inputs["alpha"]) is float
    res = Compare(credit, credit_models).run("Utilization", alpha=1, bins=3)
    assert res.inputs["alpha"] == 1.0


def test_every_chart_draws(browser, credit, credit_models, regression, regression_models):
    options = []
    for name, (own, *_) in CASES.items():
        _, Compare, PerModel = compare_class(name)
        for ds, models, feature in ((credit, credit_models, "Utilization"), (regression, regression_models, "cat")):
            args = dict(own, bins=5, threshold=0.5)
            if name == "cohortequity":
                args["group_config"] = group_config(ds)
            res = Compare(ds, models).run(features=feature, **args)
            options += list(res.options.values()) if name == "cohortequity" else [res.options]
        options.append(PerModel(regression, regression_models[0]).run(features="x1", **args).options)
    browser.assert_draws(*options)
