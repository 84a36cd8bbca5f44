"""The per-model slicing tests against scikit-learn and hand computations on the rows of each bin."""
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn import metrics

from veltora.factsheet.diagnose.cohortequity import Cohortequity
from veltora.factsheet.diagnose.cohortgap import Cohortgap
from veltora.factsheet.diagnose.cohortscore import Cohortscore
from veltora.factsheet.diagnose.cohortsturdy import Cohortsturdy
from veltora.factsheet.diagnose.cohorttrust import Cohorttrust
from veltora.factsheet.diagnose.reliability import ReliabilityTest
from veltora.factsheet.utils.fairness_utils import calculate_metric, parse_group_config


class Weighted:
    """A small data set with sample weights: two splits of seeded rows, "x" numerical, "c" categorical."""

    def __init__(self, task, n=900, seed=3):
        rng = np.random.default_rng(seed)
        X = np.column_stack([rng.uniform(-3, 3, n), rng.integers(0, 4, n).astype(float), rng.normal(size=n)])
        if task == "regression":
            y = X[:, 0] ** 2 + X[:, 1] + rng.normal(size=n)
        else:
            y = (rng.uniform(size=n) < 1 / (1 + np.exp(-X[:, 0] - X[:, 2]))).astype(int)
        w = rng.uniform(0.2, 3.0, n)
        half = n // 2
        self.splits = {"train": (X[:half], y[:half], w[:half]), "test": (X[half:], y[half:], w[half:])}
        self.task_type, self.name = task, "weighted"
        self.feature_names, self.feature_types = ["x", "c", "z"], ["numerical", "categorical", "numerical"]

    def get_X_y_data(self, dataset="main"):
        return self.splits[dataset]


class Linear:
    """A fixed model: a linear score of the rows (a probability through the logistic function)."""

    def __init__(self, task, coef=(1.0, 0.5, 0.8)):
        self.task, self.coef, self.name = task, np.asarray(coef), "linear"

    def predict(self, X):
        s = np.asarray(X) @ self.coef
        return s if self.task == "regression" else (s > 0).astype(int)

    def predict_proba(self, X):
        p = 1 / (1 + np.exp(-np.asarray(X) @ self.coef))
        return np.column_stack([1 - p, p])


SK = {"MSE": metrics.mean_squared_error, "MAE": metrics.mean_absolute_error, "R2": metrics.r2_score,
      "AUC": metrics.roc_auc_score, "ACC": metrics.accuracy_score, "F1": metrics.f1_score,
      "LogLoss": lambda y, p, sample_weight: metrics.log_loss(y, p, sample_weight=sample_weight, labels=[0, 1]),
      "Brier": metrics.brier_score_loss}
ERRORS = {"MSE", "MAE", "LogLoss", "Brier"}
CASES = [("regression", m) for m in ("MSE", "MAE", "R2")] + \
        [("classification", m) for m in ("AUC", "ACC", "F1", "LogLoss", "Brier")]


def by_hand(metric, model, X, y, w, rows):
    pred = model.predict(X) if metric in ("MSE", "MAE", "R2", "ACC", "F1") else model.predict_proba(X)[:, 1]
    return SK[metric](y[rows], pred[rows], sample_weight=w[rows])


def bin_of(x, edges):
    return np.digitize(x, edges[1:-1], right=False)


@pytest.mark.parametrize("task,metric", CASES)
def test_score_per_bin_is_scikit_learns_on_the_bins_rows(task, metric):
    ds, model = Weighted(task), Linear(task)
    res = Cohortscore(ds, model).run("x", metric=metric, method="quantile", bins=6)
    X, y, w = ds.get_X_y_data("test")
    edges = np.quantile(X[:, 0], np.linspace(0, 1, 7))
    assert len(res.value) == 6 and [r["Segment"] for r in res.value][0].startswith("[")
    for k, rec in enumerate(res.value):
        rows = bin_of(X[:, 0], edges) == k
        assert rec["Size"] == rows.sum()
        assert rec[metric] == pytest.approx(by_hand(metric, model, X, y, w, rows), rel=1e-9, abs=1e-12)
    assert list(res.table.columns) == ["Segment", "Size", metric]
    assert res.table[metric].tolist() == pytest.approx([r[metric] for r in res.value])
    assert (res.key, res.model, res.options["xAxis"][0]["name"]) == ("diagnose_cohortscore", "linear", "x")


@pytest.mark.parametrize("task,metric", [c for c in CASES if c[1] in ("R2", "AUC", "LogLoss")])
def test_gap_is_the_difference_of_the_splits_scores_larger_when_more_overfit(task, metric):
    ds, model = Weighted(task), Linear(task)
    res = Cohortgap(ds, model).run(("x",), metric=metric, bins=4)
    Xtr, ytr, wtr = ds.get_X_y_data("train")
    Xte, yte, wte = ds.get_X_y_data("test")
    edges = np.linspace(Xtr[:, 0].min(), Xtr[:, 0].max(), 5)
    for k, rec in enumerate(res.value):
        a, b = bin_of(Xtr[:, 0], edges) == k, bin_of(Xte[:, 0], edges) == k
        train, test = by_hand(metric, model, Xtr, ytr, wtr, a), by_hand(metric, model, Xte, yte, wte, b)
        assert (rec["train-Size"], rec["test-Size"]) == (a.sum(), b.sum())
        assert rec[f"train-{metric}"] == pytest.approx(train) and rec[f"test-{metric}"] == pytest.approx(test)
        assert rec["gap"] == pytest.approx(test - train if metric in ERRORS else train - test)
    assert res.options["yAxis"][0]["name"] == f"{metric} gap"


def test_categorical_feature_slices_by_category_in_order():
    ds, model = Weighted("regression"), Linear("regression")
    res = Cohortscore(ds, model).run("c", metric="MAE")
    X, y, w = ds.get_X_y_data("test")
    assert [r["Segment"] for r in res.value] == [0.0, 1.0, 2.0, 3.0]
    for rec in res.value:
        assert rec["MAE"] == pytest.approx(by_hand("MAE", model, X, y, w, X[:, 1] == rec["Segment"]))
    assert res.options["xAxis"][0]["data"] == ["0.0", "1.0", "2.0", "3.0"]


@pytest.mark.parametrize("task,metric,threshold", [("regression", "MSE", 4.0), ("classification", "AUC", 0.7)])
def test_threshold_flags_bins_and_keeps_them(task, metric, threshold):
    ds, model = Weighted(task), Linear(task)
    plain = Cohortscore(ds, model).run("x", metric=metric).value
    flagged = Cohortscore(ds, model).run("x", metric=metric, threshold=threshold).value
    assert [r["Segment"] for r in flagged] == [r["Segment"] for r in plain]
    worse = (lambda s: s > threshold) if metric in ERRORS else (lambda s: s < threshold)
    assert [r["Weak"] for r in flagged] == [bool(worse(r[metric])) for r in plain]
    assert any(r["Weak"] for r in flagged) and not all(r["Weak"] for r in flagged)
    assert all("Weak" not in r for r in plain)


def test_precomputed_edges_and_every_binning_method(regression, regression_models):
    model = regression_models[0]
    edges = [-1.0, 0.0, 0.5, 3.0]
    res = Cohortscore(regression, model).run("x1", method="precompute", bins={"x1": edges})
    X, _, _ = regression.get_X_y_data(dataset="test")
    assert [r["Size"] for r in res.value] == np.bincount(np.digitize(X[:, 0], edges[1:-1])).tolist()
    # x1 is normal: the first bin counts the rows below -1 too, down to -2.8196, so its label starts there
    assert X[:, 0].min() == pytest.approx(-2.8196, abs=1e-4) and X[:, 0].max() < 3
    assert [r["Segment"] for r in res.value] == ["[-2.82, 0)", "[0, 0.5)", "[0.5, 3]"]
    for method in ("uniform", "quantile", "auto-xgb1"):
        value = Cohortscore(regression, model).run("x3", method=method, bins=5, n_estimators=20).value
        assert 1 <= len(value) <= 5 and sum(r["Size"] for r in value) == len(X)
    with pytest.raises(ValueError, match="no edges for 'x2'"):
        Cohortscore(regression, model).run("x2", method="precompute", bins={"x1": edges})


class OneColumn:
    """A regression data set of one numerical feature "x" with given values (and test values, if given)."""

    def __init__(self, x, test=None):
        x = np.asarray(x, dtype=float)
        cut = lambda a: (a[:, None], 0.5 * a, None)  # noqa: E731
        # The test rows by default: every other value and both ends, so the training bins hold them all.
        test = np.r_[x.min(), x[1::2], x.max()] if test is None else np.asarray(test, dtype=float)
        self.splits = {"train": cut(x), "test": cut(test)}
        self.task_type, self.name, self.feature_names, self.feature_types = "regression", "one", ["x"], ["numerical"]

    def get_X_y_data(self, dataset="main"):
        return self.splits[dataset]


class Half:
    name = "half"

    def predict(self, X):
        return 0.4 * np.asarray(X)[:, 0]


def rows_in_label(label, x):
    """The values that the printed interval holds, as a reader applies it."""
    low, high = (float(t) for t in label[1:-1].split(", "))
    return (x >= low) & ((x <= high) if label.endswith("]") else (x < high))


def assert_labels_hold_the_rows(ds, records, sizes):
    """Each record's printed interval holds, in each split, the rows the record counts there ({size key: split})."""
    for rec in records:
        held = {key: int(rows_in_label(rec["Segment"], ds.get_X_y_data(split)[0][:, 0]).sum()) for key, split in sizes.items()}
        assert {key: rec[key] for key in sizes} == held, rec["Segment"]


def printed_numbers(records):
    return [float(t) for rec in records for t in rec["Segment"][1:-1].split(", ")]


_rng = np.random.default_rng(7)
LABELLED = {  # values whose 10 equal bins have edges between neighbouring values
    "years": np.tile(np.arange(1935, 1955), 10),
    "fractions to 3 decimals": np.round(_rng.uniform(0, 1, 400), 3),
    "near 10,000 to one decimal": np.round(_rng.uniform(9990, 10010, 400), 1),
}


@pytest.mark.parametrize("values", LABELLED.values(), ids=LABELLED.keys())
@pytest.mark.parametrize("method", ["uniform", "quantile"])
def test_bin_labels_hold_exactly_the_rows_counted(values, method):
    ds = OneColumn(values)
    score = Cohortscore(ds, Half()).run("x", method=method, bins=10).value
    assert_labels_hold_the_rows(ds, score, {"Size": "test"})
    gap = Cohortgap(ds, Half()).run("x", method=method, bins=10).value  # the train split's bins, both splits
    assert_labels_hold_the_rows(ds, gap, {"train-Size": "train", "test-Size": "test"})
    if values.dtype.kind == "i":  # integer data print integer edges
        assert all(v.is_integer() for v in printed_numbers(score + gap))


_ages = np.random.default_rng(5).integers(18, 91, 400)
_fractions = np.random.default_rng(6).uniform(0, 1, 400)
# train values, test values, bins; the labels expected where the texts are known
SPLITS = {
    # the bins of the training split (GPA from 2.06 to 3.92), test rows beyond both ends
    "GPA beyond the training range": (np.r_[2.06, np.round(np.linspace(2.06, 3.92, 200), 2), 3.92],
                                      [1.93, 2.5, 3.1, 3.5, 3.9, 4.0, 4.0], 5,
                                      ["[1.93, 2.44)", "[2.44, 2.81)", "[2.81, 3.18)", "[3.18, 3.55)", "[3.55, 4]"]),
    "years beyond the training range": (np.tile(np.arange(1950, 1990), 5), [1941, 1960, 1975, 1989, 1993], 4,
                                        ["[1941, 1960)", "[1960, 1970)", "[1970, 1980)", "[1980, 1993]"]),
    # precomputed edges narrower than the data on both splits
    "ages within [36, 55]": (_ages[:200], _ages[200:], {"x": [36, 45.5, 55]}, ["[18, 46)", "[46, 90]"]),
    "fractions within [0.2, 0.8]": (_fractions[:200], _fractions[200:], {"x": [0.2, 0.5, 0.8]}, None),
}


@pytest.mark.parametrize("train,test,bins,expected", SPLITS.values(), ids=SPLITS.keys())
def test_labels_hold_the_rows_beyond_the_end_edges_in_every_split(train, test, bins, expected):
    ds = OneColumn(train, test)
    kw = dict(method="precompute", bins=bins) if isinstance(bins, dict) else dict(method="uniform", bins=bins)
    score = Cohortscore(ds, Half()).run("x", **kw).value
    gap = Cohortgap(ds, Half()).run("x", **kw).value
    assert_labels_hold_the_rows(ds, score, {"Size": "test"})
    assert_labels_hold_the_rows(ds, gap, {"train-Size": "train", "test-Size": "test"})
    for value in (score, gap):  # the end labels: the farthest value counted, rounded outward, never far
        low, high = printed_numbers(value)[0], printed_numbers(value)[-1]
        counted = np.r_[train, test] if value is gap else np.asarray(test, dtype=float)
        reach = 1e-3 * (counted.max() - counted.min()) * (1 + 1e-9)  # every edge lies within the values here
        assert counted.min() - reach <= low <= counted.min() and counted.max() <= high <= counted.max() + reach
    if np.all(np.mod(np.r_[train, test], 1) == 0):
        assert all(v.is_integer() for v in printed_numbers(score + gap))
    if expected is not None:
        assert [r["Segment"] for r in gap] == expected


def test_sturdy_is_the_score_without_noise_and_runs_its_repeats(regression, regression_models):
    model = regression_models[0]
    clean = Cohortscore(regression, model).run("x3", bins=4).value
    calm = Cohortsturdy(regression, model).run("x3", bins=4, noise_levels=0, n_repeats=2).value
    assert [r["MSE"] for r in calm] == pytest.approx([r["MSE"] for r in clean])
    assert [r["Unperturbed"] for r in calm] == pytest.approx([r["MSE"] for r in clean])
    kw = dict(bins=4, noise_levels=0.5, perturb_features=["x1", "cat"])
    noisy = Cohortsturdy(regression, model).run("x3", n_repeats=3, **kw).value
    assert Cohortsturdy(regression, model).run("x3", n_repeats=3, **kw).value == noisy
    assert Cohortsturdy(regression, model).run("x3", n_repeats=3, random_state=1, **kw).value != noisy
    assert Cohortsturdy(regression, model).run("x3", n_repeats=4, **kw).value != noisy
    assert all(r["MSE"] > r["Unperturbed"] and r["Std"] > 0 for r in noisy)


@pytest.mark.parametrize("by", [57.8, 123.456, 1000.1])
def test_sturdy_spread_of_identical_repeats_is_zero(regression, regression_models, by):
    class Shifted:  # a large score in every bin
        name = "shifted"

        def predict(self, X):
            return regression_models[0].predict(X) + by

    value = Cohortsturdy(regression, Shifted()).run("x3", bins=6, noise_levels=0, n_repeats=3).value
    assert len(value) == 6 and all(r["Std"] == 0.0 and r["MSE"] == r["Unperturbed"] for r in value)


def test_millions_of_bins_stop_on_ctrl_c():
    """Ten million bins over as many rows (a count beyond the rows is refused): the labels are written for the
    bins that hold rows, here all of them, and Ctrl-C stops whatever long part is still running at once."""
    code = """
import signal, time
import numpy as np
from veltora.factsheet.diagnose.cohortscore import Cohortscore

class Rows:
    task_type, name, feature_names, feature_types = "regression", "rows", ["a"], ["numerical"]
    n = 300
    def get_X_y_data(self, dataset="main"):
        x = np.linspace(0, 1, self.n)[:, None]
        return x, 2 * x[:, 0], None

class Model:
    name = "twice"
    def predict(self, X):
        return 2.1 * np.asarray(X)[:, 0]

test = Cohortscore(Rows(), Model())
test.run("a", bins=10)
Rows.n = 10**7
signal.signal(signal.SIGALRM, signal.default_int_handler)  # the alarm plays the user's Ctrl-C
signal.setitimer(signal.ITIMER_REAL, 1.0)
start = time.monotonic()
try:
    test.run("a", bins=10**7)
    print("finished", round(time.monotonic() - start, 1))
except KeyboardInterrupt:
    print("interrupted", round(time.monotonic() - start, 1))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    said, seconds = out.stdout.split()
    assert said in ("interrupted", "finished") and float(seconds) < 2.5


def test_trust_coverage_and_width_are_those_of_the_bins_intervals(regression, regression_models):
    model = regression_models[0]
    res = Cohorttrust(regression, model).run("x2", train_dataset="train", test_dataset="test", bins=5, alpha=0.2)
    Xc, yc, _ = regression.get_X_y_data(dataset="train")
    Xe, ye, _ = regression.get_X_y_data(dataset="test")
    low, high, covered, width = ReliabilityTest._run_regressor(
        X=Xc, y=yc, prediction=model.predict(Xc), eval_X=Xe, eval_y=ye, eval_prediction=model.predict(Xe),
        alpha=0.2, max_depth=5, random_state=0)
    edges = np.linspace(Xc[:, 1].min(), Xc[:, 1].max(), 6)
    for k, rec in enumerate(res.value):
        rows = bin_of(Xe[:, 1], edges) == k
        inside = (ye[rows] >= low[rows]) & (ye[rows] <= high[rows])
        assert rec["Coverage"] == pytest.approx(inside.mean())
        assert rec["Width"] == pytest.approx(np.mean(high[rows] - low[rows]))
        assert rec["Size"] == rows.sum()
    widest = np.argsort(-width, kind="stable")[: int(0.1 * len(width))]
    assert sum(r["Unreliable"] * r["Size"] for r in res.value) == pytest.approx(len(widest))


def test_trust_on_one_split_and_for_classification(credit, credit_models):
    res = Cohorttrust(credit, credit_models[0]).run("Utilization", metric="coverage", threshold=0.5, bins=4)
    assert sum(r["Size"] for r in res.value) == len(credit.get_X_y_data(dataset="test")[0]) // 2
    assert res.options["yAxis"][0]["name"] == "Coverage"
    assert [r["Weak"] for r in res.value] == [r["Coverage"] < 0.5 for r in res.value]


@pytest.mark.parametrize("metric", ["AIR", "PR", "RR"])
def test_equity_per_bin_is_the_fairness_metric_on_the_bins_rows(credit, credit_models, metric):
    model = credit_models[0]
    config = {"Race": {"feature": "Race", "protected": 0.0, "reference": 1.0},
              "Gender": {"feature": "Gender", "protected": 1.0, "reference": 0.0}}
    res = Cohortequity(credit, model).run(config, "Utilization", metric=metric, bins=4)
    X, y, _ = credit.get_X_y_data(dataset="test")
    groups = parse_group_config(credit.get_protected_data(dataset="test"), credit.protected_feature_names, config)
    pred = model.predict_proba(X)[:, 1]
    edges = np.linspace(X[:, 6].min(), X[:, 6].max(), 5)
    assert list(res.value) == ["Race", "Gender"]
    for group, recs in res.value.items():
        for k, rec in enumerate(recs):
            rows = bin_of(X[:, 6], edges) == k
            want = calculate_metric(metric, y[rows], pred[rows], groups[group]["protected"][rows],
                                    groups[group]["reference"][rows])
            assert rec[metric] == pytest.approx(want, nan_ok=True)
    assert res.table["Group"].tolist() == ["Race"] * len(res.value["Race"]) + ["Gender"] * len(res.value["Gender"])
    assert [s["name"] for s in res.options["series"][1:]] == ["Race", "Gender"]


def test_equity_default_metric_by_task(regression, regression_models):
    config = {"G": {"feature": "Group", "protected": 1, "reference": 0}}
    res = Cohortequity(regression, regression_models[0]).run(config, "x1", bins=3)
    assert all("SMD" in r for r in res.value["G"]) and res.inputs["metric"] is None


@pytest.mark.parametrize("cls", [Cohortscore, Cohortgap])
def test_precomputed_edges_that_are_no_numbers_name_bins_and_the_feature(regression, regression_models, cls):
    with pytest.raises(ValueError, match=r"bins\['x1'\]: the bin edges of 'x1' must be finite, increasing numbers \(could not"):
        cls(regression, regression_models[0]).run(features="x1", method="precompute", bins={"x1": "ten"})


@pytest.mark.parametrize("cls,kw,error,match", [
    (Cohortscore, dict(features="nope"), ValueError, "Unknown feature 'nope'"),
    (Cohortscore, dict(features=("a", "b")), ValueError, "one feature at a time"),
    (Cohortscore, dict(features=3), TypeError, "feature name"),
    (Cohortscore, dict(features="a", method="kmeans"), ValueError, "Unknown binning method"),
    (Cohortscore, dict(features="a", bins=0), ValueError, "positive int"),
    (Cohortscore, dict(features="a", bins=True), ValueError, "positive int"),
    (Cohortscore, dict(features="a", threshold="high"), TypeError, "Argument 'threshold'"),
    (Cohortscore, dict(features="a", n_estimators=True), TypeError, r"'n_estimators' has incorrect type \(expected int, got bool"),
    (Cohortgap, dict(features="a", train_dataset=None), TypeError, "'train_dataset'"),
    (Cohortsturdy, dict(features="a", n_repeats=np.int64(5)), TypeError, r"'n_repeats' has incorrect type \(expected int, got numpy.int64"),
    (Cohortsturdy, dict(features="a", noise_levels=[0.1, 0.2]), ValueError, "one number"),
    (Cohorttrust, dict(features="a", precision=2.0), TypeError, r"'precision' has incorrect type \(expected int, got float"),
    (Cohorttrust, dict(features="a", metric="depth"), ValueError, "'width' or 'coverage'"),
    (Cohortequity, dict(group_config={}, features="a"), ValueError, "group_config is empty"),
    (Cohortequity, dict(group_config=["a"], features="a"), ValueError, "group_config must be a dict .*not list"),
])
def test_refused_before_any_data_is_read(untouchable, cls, kw, error, match):
    with pytest.raises(error, match=match):
        cls(untouchable("regression", ["a"]), untouchable()).run(**kw)


# Every text the first chart of the page drew.
_DRAWN_TEXTS = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var chart = echarts.getInstanceByDom(document.querySelector(".veltora-chart")), out = [];
  chart.getZr().refreshImmediately();
  chart.getZr().storage.getDisplayList(true).forEach(function (d) {
    if (d.style && typeof d.style.text === "string" && !d.ignore && !d.invisible) out.push(d.style.text);
  });
  window.__report = out;
}, 150); });
</script>
"""


def test_chart_ticks_are_the_labels_that_hold_the_rows(browser):
    train, test, bins, expected = SPLITS["ages within [36, 55]"]
    res = Cohortgap(OneColumn(train, test), Half()).run("x", method="precompute", bins=bins)
    assert res.options["xAxis"][0]["data"] == expected
    probe = browser.run_page(browser.page_of(res.options) + _DRAWN_TEXTS)
    assert probe["errors"] == [] and probe["drawn"] == "true"
    assert set(expected) <= set(probe["report"]), probe["report"]
