import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import accuracy_score, f1_score

import veltora.factsheet.diagnose.evencutoff as evencutoff_module
from veltora.factsheet.diagnose.evencutoff import Evencutoff
from veltora.factsheet.utils import calculate_metric

GROUPS = {"Gender": {"feature": "Gender", "protected": 1, "reference": 0},
          "Race": {"feature": "Race", "protected": 1, "reference": 0},
          "Race reversed": {"feature": "Race", "protected": 0, "reference": 1}}


@pytest.fixture(scope="module")
def default_run(credit, credit_models):
    return Evencutoff(credit, credit_models[0]).run(GROUPS)


def test_default_sweep_on_credit_by_hand(credit, credit_models, default_run):
    res = default_run
    X, y, _ = credit.get_X_y_data(dataset="test")
    prot = credit.get_protected_data(dataset="test")
    proba = credit_models[0].predict_proba(X)[:, 1]
    cutoffs = list(res.value)
    assert cutoffs == [k * (1.0 / 21) for k in range(1, 21)]
    assert all(type(c) is np.float64 for c in cutoffs)
    assert cutoffs[10] == 0.5238095238095237 < 11 / 21  # k * h, one unit in the last place below 11/21
    for c, record in res.value.items():
        assert list(record) == ["Performance_metrics", "Fairness_metrics"]
        labels = (proba > c).astype(int)
        assert record["Performance_metrics"] == {"ACC": accuracy_score(y, labels)}
        assert list(record["Fairness_metrics"]) == list(GROUPS)
        for group, spec in GROUPS.items():
            col = prot[spec["feature"]].to_numpy()
            favourable = labels == 1
            rate_p, rate_r = favourable[col == spec["protected"]].mean(), favourable[col == spec["reference"]].mean()
            with np.errstate(invalid="ignore"):  # no favourable label above the last cut-offs: 0 / 0
                air = rate_p / rate_r
            assert record["Fairness_metrics"][group] == pytest.approx(air, rel=1e-12, nan_ok=True)
    assert res.table.index.name == "Cutoffs" and res.table.columns.name is None
    assert res.table.index.tolist() == cutoffs and res.table.columns.tolist() == list(GROUPS)
    np.testing.assert_array_equal(res.table.to_numpy(), [list(r["Fairness_metrics"].values()) for r in res.value.values()])
    assert res.key == "diagnose_evencutoff" and res.data == credit.name and res.model == "XGB"
    assert res.inputs == {"dataset": "test", "favorable_label": 1, "group_config": GROUPS, "metric": None,
                          "performance_metric": None, "proba_cutoff": 20}


@pytest.mark.parametrize("metric, performance", [("AIR", "ACC"), ("PR", "F1"), ("RR", "ACC")])
def test_text_labels_score_as_the_same_labels_written_1_0(credit, text_label_credit, metric, performance):
    ds, text_tree, number_tree = text_label_credit
    kw = dict(metric=metric, performance_metric=performance, proba_cutoff=7)
    got = Evencutoff(ds, text_tree).run(GROUPS, **kw)
    want = Evencutoff(credit, number_tree).run(GROUPS, **kw)
    pd.testing.assert_frame_equal(got.table, want.table)
    assert [r["Performance_metrics"] for r in got.value.values()] == [r["Performance_metrics"] for r in want.value.values()]


def test_one_chart_per_group(default_run):
    res = default_run
    assert list(res.options) == list(GROUPS)
    performance = [r["Performance_metrics"]["ACC"] for r in res.value.values()]
    for group, chart in res.options.items():
        assert chart["chart_id"] and chart["title"]["text"] == group and chart["tooltip"]["precision"] == 4
        assert chart["legend"]["show"] and chart["xAxis"][0]["name"] == "Cut-off Value"
        assert [a["name"] for a in chart["yAxis"]] == ["AIR", "ACC"]
        fair, perf = chart["series"]
        assert (fair["name"], perf["name"], perf["yAxisIndex"]) == ("AIR", "ACC", 1)
        assert fair["symbol"] == perf["symbol"] == "circle"
        assert [p[0] for p in fair["data"]] == list(res.value)
        assert [p[1] for p in fair["data"]] == [None if np.isnan(v) else v for v in res.table[group]]  # NaN drawn as a gap
        assert [p[1] for p in perf["data"]] == performance


def test_other_metrics(credit, credit_models):
    model = credit_models[1]
    res = Evencutoff(credit, model).run(GROUPS, favorable_label=0, metric="PR", performance_metric="F1",
                                        proba_cutoff=[0.3, 0.6])
    X, y, _ = credit.get_X_y_data(dataset="test")
    prot = credit.get_protected_data(dataset="test")["Race"].to_numpy()
    proba = model.predict_proba(X)[:, 1]
    for c, record in res.value.items():
        labels = (proba > c).astype(float)  # the general route of the metric, from float labels
        assert record["Performance_metrics"] == {"F1": f1_score(y, labels)}
        assert record["Fairness_metrics"]["Race"] == calculate_metric(
            metric="PR", y=y, prediction=labels, protected=prot == 1, reference=prot == 0, favorable_label=0)
    chart = res.options["Race"]
    assert [s["name"] for s in chart["series"]] == ["PR", "F1"] and [a["name"] for a in chart["yAxis"]] == ["PR", "F1"]


class Protocol:
    """A data set with fixed scores: features X, target y, one protected attribute."""

    name, task_type, protected_feature_names = "fixed", "classification", ["g"]

    def __init__(self, y, g, task_type="classification"):
        self.y, self.g, self.task_type = np.asarray(y), np.asarray(g), task_type
        self.X = np.arange(len(self.y), dtype=float).reshape(-1, 1)

    def get_X_y_data(self, dataset):
        return self.X, self.y, None

    def get_protected_data(self, dataset):
        return pd.DataFrame({"g": self.g})


class FixedScores:
    name = "fixed scores"

    def __init__(self, scores, dtype="float64"):
        self.scores = np.asarray(scores, dtype=dtype)

    def predict_proba(self, X):
        return np.column_stack([1 - self.scores, self.scores])


SCORES = [0.1, 0.25, 0.5, 0.5, 0.75, 0.9, np.float32(0.3)]


@pytest.mark.parametrize("dtype", ["float64", "float32"])
@pytest.mark.parametrize("proba_cutoff, cutoffs", [
    (1, [0.5]),
    (True, [0.5]),
    (None, [k / 21 for k in range(1, 21)]),
    ((0.7, 0.2), [0.7, 0.2]),
    ([0.5, 0.0, 0.95], [0.5, 0.0, 0.95]),
    (np.array([0.25, float(np.float32(0.3))]), [0.25, float(np.float32(0.3))]),
])
def test_labels_of_each_cutoff(monkeypatch, dtype, proba_cutoff, cutoffs):
    """Each cut-off labels exactly the scores strictly above it; the sweep keeps the order it was given in."""
    seen = []

    def capture(**kw):
        seen.append(np.array(kw["prediction"]))
        return calculate_metric(**kw)

    monkeypatch.setattr(evencutoff_module, "calculate_metric", capture)
    ds = Protocol(y=[0, 0, 1, 0, 1, 1, 0], g=[0, 1, 0, 1, 0, 1, 1])
    model = FixedScores(SCORES, dtype)
    res = Evencutoff(ds, model).run({"G": {"feature": "g", "protected": 1, "reference": 0}}, proba_cutoff=proba_cutoff)
    assert list(res.value) == pytest.approx(cutoffs, rel=1e-15)
    assert res.table.index.tolist() == list(res.value)
    assert [p[0] for p in res.options["G"]["series"][0]["data"]] == pytest.approx(cutoffs, rel=1e-15)
    scores = model.scores.astype("float64")
    assert [s.tolist() for s in seen] == [(scores > c).astype(int).tolist() for c in res.value]
    assert all(np.issubdtype(s.dtype, np.integer) for s in seen)
    assert res.inputs["proba_cutoff"] is proba_cutoff


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(favorable_label=True), TypeError, r"Argument 'favorable_label' has incorrect type \(expected int, got bool\)"),
    (dict(dataset=None), TypeError, r"Argument 'dataset' has incorrect type \(expected str, got NoneType\)"),
    (dict(metric=5), TypeError, r"Argument 'metric' has incorrect type \(expected str, got int\)"),
    (dict(performance_metric=b"ACC"), TypeError, r"Argument 'performance_metric' has incorrect type"),
    (dict(proba_cutoff=0.5), TypeError, r"Argument 'proba_cutoff' has incorrect type \(.*got float\)"),
    (dict(proba_cutoff="20"), TypeError, r"Argument 'proba_cutoff' has incorrect type \(.*got str\)"),
    (dict(proba_cutoff={0.2, 0.4}), TypeError, r"Argument 'proba_cutoff' has incorrect type \(.*got set\)"),
    (dict(proba_cutoff=["0.5"]), TypeError, "proba_cutoff must hold numbers"),
    (dict(proba_cutoff=0), ValueError, "asks for no cut-off"),
    (dict(proba_cutoff=-3), ValueError, "asks for no cut-off"),
    (dict(proba_cutoff=10 ** 30), ValueError, "too many cut-offs"),
    (dict(proba_cutoff=()), ValueError, "holds no cut-off"),
    (dict(proba_cutoff=[]), ValueError, "holds no cut-off"),
    (dict(proba_cutoff=[0.3, 0.5, 0.3]), ValueError, "repeats the cut-off 0.3"),
    (dict(proba_cutoff=(1, 0.5, 1.0)), ValueError, "repeats the cut-off 1.0"),
    (dict(proba_cutoff=[float("nan")]), ValueError, "NaN"),
    (dict(proba_cutoff=[0.5, 1.5]), ValueError, r"proba_cutoff holds the cut-off 1\.5, outside \[0, 1\]"),
    (dict(proba_cutoff=(-0.1, 0.5)), ValueError, r"proba_cutoff holds the cut-off -0\.1, outside \[0, 1\]"),
    (dict(proba_cutoff=np.array([0.2, np.inf])), ValueError, r"proba_cutoff holds the cut-off inf, outside \[0, 1\]"),
    (dict(proba_cutoff=np.zeros((2, 2))), ValueError, "flat sequence"),
    (dict(group_config={}), ValueError, "group_config is empty"),
])
def test_bad_arguments_refused_before_any_data(untouchable, kwargs, error, message):
    args = dict(group_config=GROUPS)
    args.update(kwargs)
    with pytest.raises(error, match=message):
        Evencutoff(untouchable(), untouchable()).run(**args)


@pytest.mark.parametrize("proba_cutoff, message", [
    (10 ** 7, r"^Argument 'proba_cutoff' must be between 1 and 10000 for \d+ values, got 10000000$"),
    (10001, r"^Argument 'proba_cutoff' must be between 1 and 10000 for \d+ values, got 10001$"),
    (list(np.linspace(0, 1, 10001)), r"^Argument 'proba_cutoff' has more than 10000 items$"),
    (tuple(np.linspace(0, 1, 20000)), r"^Argument 'proba_cutoff' has more than 10000 items$"),
])
def test_cutoffs_past_the_rows_are_refused_before_any_is_scored(monkeypatch, credit, credit_models, proba_cutoff,
                                                                message):
    """More cut-offs than rows (and the kit's floor for counts) only repeat labellings: 10**7 of them once took
    minutes and gigabytes before failing."""
    assert len(credit.get_X_y_data(dataset="test")[1]) < 10000
    monkeypatch.setattr(evencutoff_module, "calculate_metric", None)  # nothing is scored
    with pytest.raises(ValueError, match=message):
        Evencutoff(credit, credit_models[0]).run(GROUPS, proba_cutoff=proba_cutoff)


def test_regression_refused(regression, regression_models):
    with pytest.raises(ValueError, match=r"^This test is only used for binary classification tasks\.$"):
        Evencutoff(regression, regression_models[0]).run({"Group": {"feature": "Group", "protected": 1, "reference": 0}})


def test_no_group_is_refused(monkeypatch, credit, credit_models):
    monkeypatch.setattr(evencutoff_module, "parse_group_config", lambda **kw: {})
    with pytest.raises(ValueError, match="gives no group"):
        Evencutoff(credit, credit_models[0]).run(GROUPS)


def test_through_the_fact_sheet(credit, credit_models, default_run):
    from veltora.factsheet.quillbook import Quillbook

    sheet = Quillbook(dataset=credit, model=credit_models[0], name="evencutoff")
    res = sheet.diagnose_evencutoff(GROUPS)
    assert list(res.value) == list(default_run.value) and res.table.equals(default_run.table)
    assert res.inputs["proba_cutoff"] == 20
    assert sheet.diagnose_evencutoff(GROUPS, proba_cutoff=[0.2, 0.4]).table.index.tolist() == [0.2, 0.4]


def test_charts_draw(browser, default_run):
    browser.assert_draws(*default_run.options.values())
