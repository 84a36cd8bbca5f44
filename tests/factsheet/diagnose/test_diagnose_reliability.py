import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

from veltora.factsheet.diagnose.reliability import ReliabilityTest

run_classifier = ReliabilityTest._run_classifier
run_regressor = ReliabilityTest._run_regressor


# ---- Venn-ABERS ---------------------------------------------------------------------------------------------

def venn_abers_direct(y, prediction, eval_y, eval_prediction, precision):
    """The two O(k^2) passes over the cumulative-sum diagram, step by step, and the lookup by binary search."""
    prediction = np.asarray(prediction, dtype=float).ravel()
    if precision is not None:
        prediction = np.round(prediction, precision)
    u = np.unique(prediction)
    k = len(u)
    rank = np.searchsorted(u, prediction, side="right")   # 1 ... k, ties share a rank
    positive = np.asarray(y).ravel() == 1
    W = np.concatenate([[0], np.cumsum(np.bincount(rank, minlength=k + 1)[1:])]).astype(float)
    P = np.concatenate([[0], np.cumsum(np.bincount(rank[positive], minlength=k + 1)[1:])]).astype(float)

    f1, low = np.zeros(k + 1), 0.0
    for r in range(k + 1):        # added label 1, counted in rows r + 1 ... k
        Wr, Pr = W.copy(), P.copy()
        Wr[r + 1:] += 1
        Pr[r + 1:] += 1
        grads = [(Pr[j] - Pr[r]) / (Wr[j] - Wr[r]) for j in range(r + 1, k + 1)]
        if grads and min(grads) > low:
            low = min(grads)
        f1[r] = low
    f0, high = np.zeros(k + 1), 1.0
    for r in range(k, -1, -1):    # added label 0, counted in rows r ... k
        Wr = W.copy()
        Wr[r:] += 1
        grads = [0.0] + [(P[r] - P[j]) / (Wr[r] - Wr[j]) for j in range(r)]
        if max(grads) < high:
            high = max(grads)
        f0[r] = high

    s = np.asarray(eval_prediction, dtype=float).ravel()
    p0 = f0[np.searchsorted(u, s, side="right")]
    p1 = f1[np.searchsorted(u, s, side="left")]
    ey = np.asarray(eval_y, dtype=float).ravel()
    return p0, p1, (p1 - ey >= 0) & (p0 - ey <= 0), np.abs(p1 - p0)


def probe_scores(u):
    """Evaluation scores that reach every entry of both tables: each calibration score, the midpoints, and
    scores below and above the calibration range."""
    u = np.unique(u)
    mids = (u[1:] + u[:-1]) / 2 if len(u) > 1 else np.array([])
    return np.concatenate([u, mids, [-0.5, 1.5], np.linspace(0, 1, 7)])


@pytest.mark.parametrize("n, levels, precision", [
    (1, None, None), (7, 3, None), (40, None, None), (60, 5, None), (300, None, None), (300, None, 2),
    (2000, 40, None), (2000, None, 1),
])
def test_venn_abers_equals_the_direct_passes(n, levels, precision):
    rng = np.random.default_rng(n + (levels or 0) + (precision or 0))
    for rep in range(5):
        s = rng.integers(0, levels, n) / levels if levels else rng.beta(2, 3, n)
        y = (rng.random(n) < rng.uniform(0.05, 0.95)).astype(int)
        e = probe_scores(s)
        ey = rng.integers(0, 2, len(e))
        got = run_classifier(y, s.reshape(-1, 1), ey, e, precision)
        want = venn_abers_direct(y, s, ey, e, precision)
        for g, w in zip(got, want):
            np.testing.assert_allclose(g, w, rtol=0, atol=1e-12)
        assert got[2].dtype == bool and np.all(got[0] <= got[1])


SCORES = [0.2, 0.4, 0.6, 0.8]
BETWEEN = [0.1, 0.3, 0.5, 0.7, 0.9]   # below u_1, then between u_r and u_(r+1), then above u_k: rows 0 ... k


@pytest.mark.parametrize("labels, f0, f1", [
    ([0, 0, 1, 1], [0, 0, 0, 0.5, 2 / 3], [1 / 3, 0.5, 1, 1, 1]),
    ([1, 1, 1, 1], [0, 0.5, 2 / 3, 0.75, 0.8], [1, 1, 1, 1, 1]),
    ([0, 0, 0, 0], [0, 0, 0, 0, 0], [0.2, 0.25, 1 / 3, 0.5, 0.5]),
    ([0.0, 0.0, 1.0, 1.0], [0, 0, 0, 0.5, 2 / 3], [1 / 3, 0.5, 1, 1, 1]),
    ([False, False, True, True], [0, 0, 0, 0.5, 2 / 3], [1 / 3, 0.5, 1, 1, 1]),
    ([0, 0, 2, 2], [0, 0, 0, 0, 0], [0.2, 0.25, 1 / 3, 0.5, 0.5]),   # only 1 is positive
])
def test_worked_tables(labels, f0, f1):
    low, high, _, width = run_classifier(np.array(labels), SCORES, np.zeros(5), BETWEEN, None)
    np.testing.assert_allclose(low, f0, atol=1e-15)
    np.testing.assert_allclose(high, f1, atol=1e-15)
    np.testing.assert_allclose(width, np.abs(np.array(f1) - f0), atol=1e-15)


def test_worked_lookups():
    low, high, covered, _ = run_classifier([0, 0, 1, 1], SCORES, [0, 1, 1, 0], [0.4, 0.5, 0.6, 0.9], None)
    np.testing.assert_allclose(np.c_[low, high], [[0, 0.5], [0, 1], [0.5, 1], [2 / 3, 1]], atol=1e-15)
    assert covered.tolist() == [True, True, True, False]   # label 1 needs p1 = 1, label 0 needs p0 = 0
    # One distinct score shared by 4 rows, 3 of them positive.
    low, high, _, _ = run_classifier([1, 1, 0, 1], [0.3] * 4, [0, 0, 0], [0.1, 0.3, 0.9], None)
    np.testing.assert_allclose(np.c_[low, high], [[0, 0.8], [0.6, 0.8], [0.6, 0.8]], atol=1e-15)
    # Rounding merges calibration scores; the evaluation score itself is not rounded.
    low, high, _, _ = run_classifier([0, 1], [0.123, 0.5], [0, 0], [0.12, 0.123], 2)
    want = venn_abers_direct([0, 1], [0.12, 0.5], [0, 0], [0.12, 0.121], None)
    np.testing.assert_allclose(np.c_[low, high], np.c_[want[0], want[1]], atol=1e-15)
    assert (low[0], high[0]) != (low[1], high[1])
    # No calibration row: [0, 0] everywhere, covered exactly for label 0.
    low, high, covered, width = run_classifier([], [], [0, 1], [0.2, 0.7], None)
    assert low.tolist() == high.tolist() == width.tolist() == [0, 0] and covered.tolist() == [True, False]


@pytest.mark.parametrize("args, message", [
    (([0, 1, 1], [0.1, 0.2], [0], [0.5], None), "prediction and y must have the same length"),
    (([0, 1], [0.1, 0.2], [0, 1], [0.5], None), "eval_prediction and eval_y must have the same length"),
    (([0, 1], [0.1, np.nan], [0], [0.5], None), "hold NaN"),
])
def test_venn_abers_refuses_misaligned_or_unordered_input(args, message):
    with pytest.raises(ValueError, match=message):
        run_classifier(*args)


def test_venn_abers_intervals_narrow_with_more_calibration_rows():
    """A well-calibrated score: the label is 1 with the score's probability."""
    rng = np.random.default_rng(3)
    e = rng.random(5000)
    widths = {}
    for n in (1000, 20000):
        s = rng.random(n)
        y = (rng.random(n) < s).astype(int)
        low, high, _, width = run_classifier(y, s, (rng.random(5000) < e).astype(int), e, None)
        assert np.all(low <= high)
        widths[n] = width.mean()
    assert widths[20000] < 0.5 * widths[1000]


# ---- conformalised quantile intervals ---------------------------------------------------------------------

def conformal_direct(X, y, prediction, eval_X, eval_y, eval_prediction, alpha, max_depth, random_state):
    from sklearn.ensemble import HistGradientBoostingRegressor

    residuals = np.ravel(y) - np.ravel(prediction)
    tr, val = train_test_split(np.arange(len(X)), test_size=0.5, random_state=random_state)
    scores, bands = [], []
    for level, sign in ((alpha / 2, -1), (1 - alpha / 2, 1)):
        reg = HistGradientBoostingRegressor(loss="quantile", quantile=level, max_depth=max_depth,
                                            random_state=random_state).fit(X[tr], residuals[tr])
        scores.append((residuals[val] - reg.predict(X[val])) * sign)
        bands.append(reg.predict(eval_X))
    ratio = min(max((1 - alpha) * (len(val) + 1) / len(val), 0), 1)
    q = np.quantile(np.max(scores, axis=0), ratio)
    low, high = np.ravel(eval_prediction) + bands[0] - q, np.ravel(eval_prediction) + bands[1] + q
    return low, high, (high - np.ravel(eval_y) >= 0) & (low - np.ravel(eval_y) <= 0), np.abs(high - low)


@pytest.mark.parametrize("n, alpha, max_depth, seed", [(18, 0.1, 2, 0), (400, 0.1, 5, 0), (400, 0.5, 3, 4)])
def test_conformal_intervals_equal_a_direct_computation(n, alpha, max_depth, seed):
    from threadpoolctl import threadpool_limits

    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    y = X[:, 0] + rng.normal(size=n) * (0.2 + np.abs(X[:, 1]))
    pred = 0.9 * X[:, 0]
    eX = rng.normal(size=(50, 3))
    ey = eX[:, 0] + rng.normal(size=50)
    epred = 0.9 * eX[:, 0]
    got = run_regressor(X, y.reshape(-1, 1), pred, eX, ey, epred.reshape(-1, 1), alpha=alpha, max_depth=max_depth,
                        random_state=seed)
    with threadpool_limits(1):
        want = conformal_direct(X, y, pred, eX, ey, epred, alpha, max_depth, seed)
    for g, w in zip(got, want):
        np.testing.assert_allclose(g, w, rtol=1e-12, atol=1e-12)
    assert got[2].dtype == bool


@pytest.fixture(scope="module")
def heteroscedastic():
    """40,000 test rows whose noise grows with x3, and a linear model fitted on the training rows."""
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet

    rng = np.random.default_rng(11)
    n = 50000
    df = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.uniform(-1, 1, n), "x3": rng.uniform(0, 1, n)})
    df["y"] = 2 * df.x1 - df.x2 + rng.normal(size=n) * (0.1 + 2 * df.x3 ** 2)
    ds = Tablehold(name="Heteroscedastic")
    ds.load_dataframe(df, target="y", test_ratio=0.8, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    return ds, VelElasticNet(name="GLM", alpha=1e-4).fit(X, y)


@pytest.mark.parametrize("alpha", [0.1, 0.2])
def test_coverage_on_held_out_rows(heteroscedastic, alpha):
    ds, model = heteroscedastic
    res = ReliabilityTest(ds, model).run(alpha=alpha)
    assert len(res.value["interval"]["Coverage"]) == 20000
    assert abs(res.table["Avg.Coverage"][0] - (1 - alpha)) <= 0.02
    # The intervals follow the noise: rows with a large x3 get the widest ones.
    X = np.array(res.value["interval"]["X"])
    width = np.array(res.value["interval"]["Width"])
    assert width[X[:, 2] > 0.8].mean() > 3 * width[X[:, 2] < 0.2].mean()


# ---- the driver -------------------------------------------------------------------------------------------

def test_regression_run_with_one_split_divided(regression, regression_models):
    model = regression_models[0]
    res = ReliabilityTest(regression, model).run(random_state=3)
    X, y, _ = regression.get_X_y_data(dataset="test")
    cal, ev = train_test_split(np.arange(len(y)), test_size=0.5, random_state=3)
    want = run_regressor(X[cal], y[cal], model.predict(X[cal]), X[ev], y[ev], model.predict(X[ev]), random_state=3)
    iv = res.value["interval"]
    assert list(iv) == ["X", "y", "Prediction", "Low", "High", "Coverage", "Width"]
    assert iv["X"] == X[ev].tolist() and iv["y"] == y[ev].tolist()
    np.testing.assert_allclose(iv["Prediction"], model.predict(X[ev]), rtol=1e-12)
    for name, arr in zip(["Low", "High", "Coverage", "Width"], want):
        assert iv[name] == arr.tolist()
    assert all(type(v) is bool for v in iv["Coverage"]) and all(type(v) is float for v in iv["Width"])
    info = res.value["data_info"]
    assert info["dataset1"] == info["dataset2"] == "test" and (info["name1"], info["name2"]) == ("UnReliable", "Remaining")
    flagged, rest = info["sample_idx1"], info["sample_idx2"]
    assert len(flagged) == int(0.1 * len(ev)) and sorted(flagged + rest) == sorted(ev.tolist())
    width_at = dict(zip(ev.tolist(), want[3]))
    widths = [width_at[i] for i in flagged + rest]
    assert widths == sorted(widths, reverse=True)
    assert res.table.columns.tolist() == ["Avg.Width", "Avg.Coverage"] and res.table.index.tolist() == [0]
    assert res.table.iloc[0].tolist() == pytest.approx([want[3].mean(), want[2].mean()], rel=1e-12)
    assert (res.key, res.data, res.model) == ("diagnose_reliability", regression.name, model.name)
    assert res.inputs == {"alpha": 0.1, "max_depth": 5, "precision": None, "random_state": 3, "test_dataset": "test",
                          "test_size": 0.5, "train_dataset": "test", "width_threshold": 0.1}
    assert ReliabilityTest(regression, model).run(random_state=3).value == res.value


@pytest.fixture(scope="module")
def hundred():
    """A regression set with 100 test rows."""
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet

    rng = np.random.default_rng(5)
    df = pd.DataFrame({"a": rng.normal(size=500), "b": rng.normal(size=500)})
    df["y"] = df.a + rng.normal(size=500) * np.abs(df.b)
    ds = Tablehold(name="Hundred")
    ds.load_dataframe(df, target="y", test_ratio=0.2, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    return ds, VelElasticNet(name="GLM", alpha=1e-3).fit(X, y)


# A share above 1 flags every row; a negative one stops that many rows before the end (a slice bound).
@pytest.mark.parametrize("width_threshold, flagged", [(0.1, 10), (0.29, 28), (0, 0), (1, 100), (1.5, 100), (-0.1, 90),
                                                      (-2, 0)])
def test_flags_across_two_splits(hundred, width_threshold, flagged):
    ds, model = hundred
    res = ReliabilityTest(ds, model).run(train_dataset="train", test_dataset="test", width_threshold=width_threshold,
                                         test_size=0.9)
    X, y, _ = ds.get_X_y_data(dataset="test")
    info = res.value["data_info"]
    assert len(info["sample_idx1"]) == flagged
    assert sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(100))
    assert res.value["interval"]["y"] == y.tolist()   # every test row, in the split's order
    width = np.array(res.value["interval"]["Width"])
    assert width[info["sample_idx1"]].min(initial=np.inf) >= width[info["sample_idx2"]].max(initial=-np.inf)
    assert type(res.inputs["width_threshold"]) is float


def test_classification_run(credit, credit_models):
    model = credit_models[0]
    res = ReliabilityTest(credit, model).run(precision=3)
    iv = res.value["interval"]
    low, high = np.array(iv["Low"]), np.array(iv["High"])
    assert np.all(low <= high) and np.all((0 <= low) & (high <= 1))
    X, y, _ = credit.get_X_y_data(dataset="test")
    cal, ev = train_test_split(np.arange(len(y)), test_size=0.5, random_state=0)
    p = model.predict_proba(X)[:, 1]
    want = venn_abers_direct(y[cal], p[cal], y[ev], p[ev], 3)
    np.testing.assert_allclose(np.c_[low, high], np.c_[want[0], want[1]], atol=1e-12)
    assert iv["Coverage"] == want[2].tolist() and iv["y"] == y[ev].tolist()
    np.testing.assert_allclose(iv["Prediction"], p[ev], rtol=1e-6)


class LabelledModel:
    """A classifier over any two labels: the positive class is its classes_[1]."""

    def __init__(self, inner, classes, keep_classes=True):
        self.inner, self.name = inner, "Labelled"
        if keep_classes:
            self.classes_ = np.array(classes)

    def predict_proba(self, X):
        return self.inner.predict_proba(X)


class LabelledData:
    def __init__(self, ds, labels):
        self.ds, self.labels, self.name, self.task_type = ds, labels, ds.name, ds.task_type

    def get_X_y_data(self, dataset):
        X, y, w = self.ds.get_X_y_data(dataset=dataset)
        return X, np.where(y == 1, self.labels[1], self.labels[0]), w


@pytest.mark.parametrize("labels, keep_classes", [((1, 2), True), ((-1, 1), True), (("bad", "good"), True),
                                                  ((0, 1), False), (("bad", "good"), False)])
def test_positive_class_is_the_models_second_class(credit, credit_models, labels, keep_classes):
    model = credit_models[0]
    plain = ReliabilityTest(credit, model).run().value["interval"]
    relabelled = LabelledModel(model, labels, keep_classes)
    res = ReliabilityTest(LabelledData(credit, labels), relabelled).run()
    assert list(relabelled.classes_) == list(labels)
    iv = res.value["interval"]
    for key in ("Low", "High", "Coverage", "Width", "Prediction"):
        assert iv[key] == plain[key], key
    assert iv["y"] == [labels[v] for v in plain["y"]]
    assert res.options["series"][2]["data"] == ReliabilityTest(credit, model).run().options["series"][2]["data"]


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(alpha=0), ValueError, r"alpha must be in \(0, 1\] \(the miscoverage of the intervals\), got 0.0"),
    (dict(alpha=1.5), ValueError, r"alpha must be in \(0, 1\]"),
    (dict(alpha=float("nan")), ValueError, r"alpha must be in \(0, 1\]"),
    (dict(test_size=1), ValueError, "test_size must be strictly between 0 and 1"),
    (dict(test_size=0.0), ValueError, "test_size must be strictly between 0 and 1"),
    (dict(alpha="0.1"), TypeError, "must be real number, not str"),
    (dict(alpha=None, train_dataset=None), TypeError, "must be real number, not NoneType"),  # conversions first
    (dict(test_size=5, train_dataset=3), TypeError, r"Argument 'train_dataset' has incorrect type"),  # types, then ranges
    (dict(random_state=True), TypeError, r"Argument 'random_state' has incorrect type \(expected int, got bool\)"),
    (dict(max_depth=None), TypeError, r"Argument 'max_depth' has incorrect type \(expected int, got NoneType\)"),
    (dict(max_depth=np.int64(3)), TypeError, r"Argument 'max_depth' has incorrect type \(expected int, got numpy.int64\)"),
    (dict(precision=2.0), TypeError, r"Argument 'precision' has incorrect type \(expected int, got float\)"),
    (dict(train_dataset=None), TypeError, r"Argument 'train_dataset' has incorrect type \(expected str, got NoneType\)"),
])
def test_bad_arguments_refused_before_any_data(untouchable, kwargs, error, message):
    with pytest.raises(error, match=message):
        ReliabilityTest(untouchable("regression"), untouchable()).run(**kwargs)


@pytest.mark.parametrize("task", ["regression", "classification"])
@pytest.mark.parametrize("alpha", [2, 0, -1, float("nan")])
def test_alpha_outside_its_range_is_refused_for_every_task(untouchable, task, alpha):
    with pytest.raises(ValueError, match=rf"alpha must be in \(0, 1\] .*, got {float(alpha)!r}\."):
        ReliabilityTest(untouchable(task), untouchable()).run(alpha=alpha)


def test_unknown_task_type_refused_before_any_data(untouchable):
    with pytest.raises(ValueError, match="'clustering'"):
        ReliabilityTest(untouchable("clustering"), untouchable()).run()


# The tests whose intervals come from regressors fitted on the features, each as a user calls it, and the name
# it gives itself in its messages.
INTERVAL_TESTS = {
    "ReliabilityTest.run": (lambda ds, m: ReliabilityTest(ds, m).run(), "ReliabilityTest"),
    "diagnose_reliability": (lambda ds, m: _sheet(ds, m).diagnose_reliability(), "ReliabilityTest"),
    "diagnose_cohorttrust": (lambda ds, m: _sheet(ds, m).diagnose_cohorttrust("x"), "Cohorttrust"),
    "compare_cohorttrust": (lambda ds, m: _sheet(ds, m).compare_cohorttrust("x"), "Cohorttrust"),
}


def _sheet(ds, model):
    from veltora.factsheet.quillbook import Quillbook

    return Quillbook(dataset=ds, model=model, models=[model, model], name="intervals")


@pytest.mark.parametrize("call", sorted(INTERVAL_TESTS))
def test_regression_with_text_features_refused_by_name(text_regression, call):
    ds, model = text_regression
    run, who = INTERVAL_TESTS[call]
    with pytest.raises(ValueError, match=rf"^{who} needs numeric features; the data set's features "
                                         r"\['grp', 'city'\] are text: .*encode_categorical\(\) then preprocess\(\)"):
        run(ds, model)


@pytest.fixture(scope="module")
def regression_with_an_empty_feature():
    """A model that takes missing values (XGBoost), fitted with a feature "gap" missing in every row."""
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    rng = np.random.default_rng(8)
    frame = pd.DataFrame({"x": rng.normal(size=200), "gap": np.full(200, np.nan), "z": rng.normal(size=200)})
    frame["y"] = frame.x - frame.z + rng.normal(scale=0.2, size=200)
    ds = Tablehold(name="gap")
    ds.load_dataframe(frame, target="y", random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    return ds, VelXGBRegressor("xgb", n_estimators=20, max_depth=2, n_jobs=1).fit(X, y)


@pytest.mark.parametrize("call", sorted(INTERVAL_TESTS))
def test_a_feature_missing_in_every_row_is_named(regression_with_an_empty_feature, call):
    ds, model = regression_with_an_empty_feature
    run, who = INTERVAL_TESTS[call]
    with pytest.raises(ValueError, match=rf"^{who} fits models on the features and needs a value of each; the data "
                                         r"set's features \['gap'\] hold no value in any of the \d+ calibration rows"):
        run(ds, model)


# ---- charts -------------------------------------------------------------------------------------------------

def test_prediction_interval_chart():
    y = np.array([3.0, 1.0, 2.0])
    option = ReliabilityTest._visualize_prediction_interval(y=y, pred=np.array([2.5, 1.5, 2.0]),
                                                           low=np.array([2.0, 0.0, 1.0]), high=np.array([4.0, 2.0, 3.0]))
    assert "chart_id" in option and option["title"]["text"] == "Prediction Interval"
    assert [s["name"] for s in option["series"]] == ["Pred", "Low", "High"]
    assert [[p[1] for p in s["data"]] for s in option["series"]] == [[1.5, 2.0, 2.5], [0.0, 1.0, 2.0], [2.0, 3.0, 4.0]]
    assert all([p[0] for p in s["data"]] == [1.0, 2.0, 3.0] for s in option["series"])
    assert (option["xAxis"][0]["name"], option["yAxis"][0]["name"]) == ("Actual Response", "Prediction")
    assert option["tooltip"]["show"] is False


def test_calibration_chart():
    from sklearn.calibration import calibration_curve

    rng = np.random.default_rng(2)
    p = rng.random(500)
    y = (rng.random(500) < p).astype(int)
    low, high, _, _ = run_classifier(y[:250], p[:250], y[250:], p[250:], None)
    option = ReliabilityTest._visualize_calibration_curve(y=y[250:], pred=p[250:], low=low, high=high, n_bins=5)
    assert [s["name"] for s in option["series"]] == ["Low", "High", "Calibration"]
    xs = [pt[0] for pt in option["series"][0]["data"]]
    assert xs == sorted(p[250:].tolist()) and xs == [pt[0] for pt in option["series"][1]["data"]]
    prob_true, prob_pred = calibration_curve(y[250:], p[250:], n_bins=5)
    np.testing.assert_allclose(option["series"][2]["data"], np.c_[prob_pred, prob_true])
    assert option["title"]["text"] == "Calibration Curve"
    assert (option["xAxis"][0]["name"], option["yAxis"][0]["name"]) == ("Mean Predicted Probability", "Fraction of Positives")
    with pytest.raises(TypeError, match=r"Argument 'n_bins' has incorrect type \(expected int, got float\)"):
        ReliabilityTest._visualize_calibration_curve(y, p, low, high, 5.0)


def test_charts_draw(browser, credit, credit_models, regression, regression_models):
    browser.assert_draws(ReliabilityTest(regression, regression_models[0]).run().options,
                         ReliabilityTest(credit, credit_models[1]).run().options)


def test_alpha_and_test_size_are_checked_only_where_they_are_used(hundred, credit, credit_models):
    ds, model = hundred
    # Two splits: test_size is unused, so 1 (or 7) passes and is recorded as a float.
    res = ReliabilityTest(ds, model).run(train_dataset="train", test_dataset="test", test_size=7, alpha=1)
    assert res.inputs["test_size"] == 7.0 and type(res.inputs["test_size"]) is float
    # alpha = 1: the regression quantile pair at 0.5, a zero-width band around the median.
    assert res.inputs["alpha"] == 1.0 and type(res.inputs["alpha"]) is float
    # A classifier does not use alpha at all.
    plain = ReliabilityTest(credit, credit_models[0]).run()
    any_alpha = ReliabilityTest(credit, credit_models[0]).run(alpha=1)
    assert any_alpha.inputs["alpha"] == 1.0 and any_alpha.value["interval"] == plain.value["interval"]
    with pytest.raises(ValueError, match="width_threshold is NaN"):
        ReliabilityTest(ds, model).run(train_dataset="train", test_dataset="test", width_threshold=float("nan"))
