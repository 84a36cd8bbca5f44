"""Outlier detectors: the shared run, each detector's scores against scikit-learn by hand, and their checks."""
import inspect

import numpy as np
import pandas as pd
import pytest
from scipy.spatial.distance import cdist
from sklearn.cluster import KMeans
from sklearn.decomposition import PCA
from sklearn.ensemble import IsolationForest
from sklearn.mixture import GaussianMixture
from sklearn.preprocessing import StandardScaler

from veltora.data.outlier_detection.cblof import ODCBLOF
from veltora.data.outlier_detection.isolation_forest import ODIsolationForest
from veltora.data.outlier_detection.pca import ODPCA
from veltora.data.tablehold import Tablehold


def numeric_dataset(n=600, p=4, seed=0, name="num"):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p)) @ rng.normal(size=(p, p))
    frame = pd.DataFrame(X, columns=[f"x{i}" for i in range(p)])
    frame["y"] = X[:, 0] + rng.normal(size=n)
    ds = Tablehold(name=name)
    ds.load_dataframe(frame, target="y")
    return ds


@pytest.fixture(scope="module")
def ds():
    return numeric_dataset()


@pytest.fixture(scope="module")
def mixed():
    rng = np.random.default_rng(1)
    n = 400
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.exponential(size=n),
                          "c": rng.choice(["u", "v", "w"], size=n), "y": rng.normal(size=n)})
    ds = Tablehold(name="mixed")
    ds.load_dataframe(frame, target="y", feature_types={"c": "categorical"})
    return ds


DETECTORS = [
    (ODCBLOF, {}, "data_outlier_cblof",
     {"cluster_threshold": 0.1, "dataset": "main", "method": "kmeans", "n_clusters": 10, "random_state": 0,
      "threshold": 0.99, "use_weights": False}),
    (ODPCA, {}, "data_outlier_pca",
     {"alpha": 1.0, "cumulative_variance_threshold": 0.9, "dataset": "main", "method": "mahalanobis",
      "random_state": 0, "sparse_pca": False, "threshold": 0.99}),
    (ODIsolationForest, {}, "data_outlier_isolationforest", {"dataset": "main", "n_estimators": 100, "threshold": 0.99}),
]


@pytest.mark.parametrize("cls, kwargs, key, inputs", DETECTORS, ids=[d[0].__name__ for d in DETECTORS])
def test_run_frame(cls, kwargs, key, inputs, ds, mixed):
    for data in (ds, mixed):
        res = cls(data).run(**kwargs)
        assert res.key == key and res.data == data.name
        assert res.inputs == inputs and list(res.inputs) == sorted(inputs)
        assert res.model is None and res.value is None
        X = data.get_X_y_data(dataset="main")[0]
        scores = res.func(X)
        assert scores.shape == (len(X),)
        cut = np.quantile(scores, q=0.99)
        out, non = res.table["outliers"], res.table["non-outliers"]
        assert list(res.table) == ["outliers", "non-outliers"]
        assert list(out.columns) == list(non.columns) == data.feature_names
        np.testing.assert_array_equal(out.index, np.where(scores > cut)[0])
        np.testing.assert_array_equal(np.sort(np.r_[out.index, non.index]), np.arange(len(X)))
        np.testing.assert_array_equal(out.to_numpy(), np.asarray(X)[out.index])
        assert "chart_id" in res.options and "series" in res.options
        assert len(res.func(np.asarray(X)[:1])) == 1


class RecordingFigure:
    def __init__(self, scores):
        self.calls = [("histplot", (scores,), {})]
        self.yAxis = [type("Axis", (), {})()]

    def __getattr__(self, name):
        def record(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return {"chart_id": "recorded"} if name == "render" else None
        return record


def test_chart_steps(ds, monkeypatch):
    from veltora.data.outlier_detection import cblof

    figures = []
    fake = type("Plots", (), {"histplot": staticmethod(lambda *a, **k: figures.append(RecordingFigure(*a, **k)) or figures[-1])})
    monkeypatch.setattr(cblof, "plotvane", fake)
    res = ODCBLOF(ds).run()
    scores = res.func(ds.get_X_y_data(dataset="main")[0])
    fig, = figures
    np.testing.assert_array_equal(fig.calls[0][1][0], scores)
    names = [c[0] for c in fig.calls]
    assert names == ["histplot", "set_xaxis", "set_yaxis", "add_vline", "set_title", "set_tooltip", "render"]
    assert fig.calls[1][2] == {"axis_name": "Outlier Scores"} and fig.calls[2][2] == {"axis_name": "Counts"}
    # the dashed red line sits at the cut, a score, not at the requested quantile
    assert fig.calls[3][1] == (pytest.approx(np.quantile(scores, q=0.99)),)
    assert fig.calls[3][2] == {"line_type": "dashed", "color": "red"}
    assert fig.calls[4][1] == ("Score Distribution",) and fig.calls[5][2] == {"precision": 4}
    assert fig.yAxis[0].axisLine == {"show": False}
    assert res.options == {"chart_id": "recorded"}


@pytest.mark.parametrize("threshold, n_out", [(1.0, 0), (1, 0), (0.99, 6)])
def test_cut_and_threshold(ds, threshold, n_out):
    res = ODCBLOF(ds).run(threshold=threshold)
    assert res.inputs["threshold"] == float(threshold) and isinstance(res.inputs["threshold"], float)
    assert len(res.table["outliers"]) == n_out and len(res.table["non-outliers"]) == 600 - n_out
    assert list(res.table["outliers"].columns) == ds.feature_names


def test_thousand_distinct_scores_give_exactly_ten(monkeypatch):
    data = numeric_dataset(n=1000, seed=3)
    res = ODPCA(data).run()
    scores = res.func(data.get_X_y_data(dataset="main")[0])
    assert len(np.unique(scores)) == 1000
    assert len(res.table["outliers"]) == 10


def standardized(ds):
    X = np.asarray(ds.get_X_y_data(dataset="main")[0], dtype=float)
    return X, StandardScaler().fit_transform(X)


@pytest.mark.parametrize("cvt", [0.0, 0.5, 0.9, 1.0])
def test_pca_mahalanobis_by_hand(ds, cvt):
    X, Z = standardized(ds)
    res = ODPCA(ds).run(cumulative_variance_threshold=cvt)
    pca_data = PCA(random_state=0).fit_transform(Z)
    var = pca_data.var(0)
    ratio = np.cumsum(var / var.sum())
    k = min(int(np.argmax(ratio >= cvt - 1e-9)) + 1, len(var))
    expected = (pca_data[:, :k] ** 2 / var[:k]).sum(1)
    np.testing.assert_allclose(res.func(X), expected, rtol=1e-9, atol=1e-9)
    if cvt <= 0:
        np.testing.assert_allclose(expected, pca_data[:, 0] ** 2 / var[0])


def test_pca_constant_column_and_sparse(ds):
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({"a": rng.normal(size=300), "b": rng.normal(size=300), "k": np.ones(300),
                          "y": rng.normal(size=300)})
    data = Tablehold(name="const")
    data.load_dataframe(frame, target="y")
    # the constant column gives a zero-variance component: left out, scores stay finite and every component is kept
    res = ODPCA(data).run(cumulative_variance_threshold=1.0)
    assert np.isfinite(res.func(data.get_X_y_data(dataset="main")[0])).all()
    sparse = ODPCA(ds).run(sparse_pca=True, alpha=2)
    assert sparse.inputs["alpha"] == 2.0 and sparse.inputs["sparse_pca"] is True


def test_pca_reconstruction_error():
    small = numeric_dataset(n=150, p=3, seed=2, name="small")  # the regressor has a fixed 500 trees per output
    X, Z = standardized(small)
    res = ODPCA(small).run(method="reconst_error")
    scores = res.func(X)
    assert scores.shape == (len(X),) and (scores >= 0).all()
    assert len(res.table["outliers"]) == 2


@pytest.mark.parametrize("method", ["kmeans", "gmm"])
@pytest.mark.parametrize("use_weights", [False, True])
def test_cblof_by_hand(ds, method, use_weights):
    X, Z = standardized(ds)
    res = ODCBLOF(ds).run(method=method, n_clusters=6, cluster_threshold=0.1, use_weights=use_weights, random_state=2)
    model = (KMeans(n_clusters=6, random_state=2) if method == "kmeans"
             else GaussianMixture(n_components=6, random_state=2)).fit(Z)
    centers = model.cluster_centers_ if method == "kmeans" else model.means_
    labels = model.predict(Z)
    sizes = np.bincount(labels, minlength=6)
    large = np.where(sizes / len(Z) > 0.1)[0]
    expected = np.where(np.isin(labels, large),
                        np.sqrt(((Z - centers[labels]) ** 2).sum(1)),
                        cdist(Z, centers[large]).min(1))
    if use_weights:
        expected = expected * sizes[labels]
    np.testing.assert_allclose(res.func(X), expected, rtol=1e-9, atol=1e-9)


def test_cblof_cluster_split(ds):
    # every cluster large: each row scores the distance to its own centre
    X, Z = standardized(ds)
    res = ODCBLOF(ds).run(cluster_threshold=0, n_clusters=4)
    km = KMeans(n_clusters=4, random_state=0).fit(Z)
    np.testing.assert_allclose(res.func(X), np.linalg.norm(Z - km.cluster_centers_[km.predict(Z)], axis=1), rtol=1e-9)
    # no cluster is large: refused with advice, not numpy's empty-reduction error
    with pytest.raises(ValueError, match="no large cluster.*cluster_threshold"):
        ODCBLOF(ds).run(cluster_threshold=1.0)


def test_cblof_scoring_function_by_hand():
    # a small-cluster row at distance 0.5 from the nearest large centre, own cluster of 250 rows
    class Model:
        def predict(self, Z):
            return np.zeros(len(Z), dtype=int)

    ident = lambda data: np.asarray(data, dtype=float)
    centers = np.array([[0.0, 0.0], [0.5, 0.0], [3.0, 0.0]])
    args = (ident, Model(), np.array([0]), np.array([1, 2]), centers, np.array([250, 500, 600]))
    assert ODCBLOF._wrapper_func(*args, True)([[0.0, 0.0]])[0] == pytest.approx(125.0)
    assert ODCBLOF._wrapper_func(*args, False)([[0.0, 0.0]])[0] == pytest.approx(0.5)
    f = ODCBLOF._wrapper_func(*args, False)
    assert f.__name__ == "decision_function" and list(inspect.signature(f).parameters) == ["data"]


def test_isolation_forest_matches_sklearn_with_same_state(ds):
    X, Z = standardized(ds)
    np.random.seed(7)
    res = ODIsolationForest(ds).run(n_estimators=50)
    np.random.seed(7)
    forest = IsolationForest(n_estimators=50).fit(Z)
    np.testing.assert_allclose(res.func(X), -forest.decision_function(Z), rtol=1e-12)
    scores = res.func(X)
    assert np.argmax(scores) == np.argmin(forest.decision_function(Z))


class Unread:
    """A data set that fails the test if any data is read."""
    name = "unread"
    feature_names = ["a"]
    feature_types = ["numerical"]

    def get_X_y_data(self, **kwargs):
        raise AssertionError("data was read")


@pytest.mark.parametrize("call, exc, message", [
    (lambda d: ODCBLOF(d).run(n_clusters=True), TypeError, "Argument 'n_clusters' has incorrect type (expected int, got bool)"),
    (lambda d: ODCBLOF(d).run(n_clusters=10.0), TypeError, "Argument 'n_clusters' has incorrect type (expected int, got float)"),
    (lambda d: ODCBLOF(d).run(random_state=None), TypeError, "Argument 'random_state' has incorrect type (expected int, got NoneType)"),
    (lambda d: ODCBLOF(d).run(dataset=None), TypeError, "Argument 'dataset' has incorrect type (expected str, got NoneType)"),
    (lambda d: ODCBLOF(d).run(method="KMeans"), ValueError, "method must be one of 'kmeans', 'gmm'; got 'KMeans'"),
    (lambda d: ODPCA(d).run(random_state=True), TypeError, "Argument 'random_state' has incorrect type (expected int, got bool)"),
    (lambda d: ODPCA(d).run(method=None), TypeError, "Argument 'method' has incorrect type (expected str, got NoneType)"),
    (lambda d: ODPCA(d).run(method="svd"), ValueError, "method must be one of 'mahalanobis', 'reconst_error'"),
    (lambda d: ODPCA(d).run(cumulative_variance_threshold=1.01), ValueError, "cumulative_variance_threshold must be at most 1"),
    (lambda d: ODIsolationForest(d).run(n_estimators=True), TypeError, "Argument 'n_estimators' has incorrect type"),
    (lambda d: ODIsolationForest(d).run(n_estimators=np.int64(50)), TypeError, "Argument 'n_estimators' has incorrect type (expected int, got numpy.int64)"),
    (lambda d: ODIsolationForest(d).run(threshold="x"), TypeError, "Argument 'threshold' must be real number, not str"),
])
def test_arguments_checked_before_data_is_read(call, exc, message):
    with pytest.raises(exc) as err:
        call(Unread())
    assert str(err.value).startswith(message)


def test_threshold_outside_unit_interval_is_numpys_error(ds):
    with pytest.raises(ValueError, match="[Qq]uantiles must be in the range"):
        ODIsolationForest(ds).run(threshold=1.5)


def test_func_outlives_detector_and_scores_other_splits(mixed):
    res = ODCBLOF(mixed).run(dataset="train", n_clusters=4)
    X_test = mixed.get_X_y_data(dataset="test")[0]
    assert res.func(X_test).shape == (len(X_test),)
    assert res.table["non-outliers"].index.max() < len(mixed.get_X_y_data(dataset="train")[0])


@pytest.mark.parametrize("method, cls", [("detect_outlier_cblof", ODCBLOF), ("detect_outlier_pca", ODPCA),
                                         ("detect_outlier_isolation_forest", ODIsolationForest)])
def test_data_set_forwarders_on_simucredit(method, cls):
    data = Tablehold(name="credit")
    data.load("SimuCredit")
    np.random.seed(0)
    res = getattr(data, method)(threshold=0.95)
    assert res.key == cls(data).key and res.data == "credit"
    n = len(data.get_X_y_data(dataset="main")[0])
    assert len(res.table["outliers"]) + len(res.table["non-outliers"]) == n
    assert abs(len(res.table["outliers"]) - 0.05 * n) <= 1


def test_detector_charts_draw(ds, browser):
    np.random.seed(0)
    browser.assert_draws(*(cls(ds).run().options for cls in (ODCBLOF, ODPCA, ODIsolationForest)))


@pytest.mark.parametrize("cls", [d[0] for d in DETECTORS])
def test_a_categorical_feature_mixing_text_with_numbers_is_named(cls):
    frame = pd.DataFrame({"a": np.arange(40.0), "m": pd.Series([1, "a", 2.5, None] * 10, dtype=object),
                          "y": np.linspace(0, 1, 40)})
    data = Tablehold(name="mixed")
    data.load_dataframe(frame, target="y", feature_types={"m": "categorical"})
    with pytest.raises(TypeError, match=r"Column 'm' mixes text with other values \(float, int, str\)"):
        cls(data).run()
