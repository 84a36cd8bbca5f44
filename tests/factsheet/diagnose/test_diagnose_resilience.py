import numpy as np
import pytest
from sklearn import metrics
from sklearn.cluster import KMeans
from threadpoolctl import threadpool_limits

from veltora.factsheet.diagnose.resilience import ResilienceTest

FRACTIONS = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]


def errors(ds, model, X, y):
    if ds.task_type == "regression":
        pred = model.predict(X)
        return pred, np.abs(y - pred)
    pred = model.predict_proba(X)[:, 1].astype(float)
    return pred, np.abs((y == 1) - pred)


def standardised(X):
    sd = X.std(axis=0)
    keep = sd > 0
    return (X[:, keep] - X[:, keep].mean(axis=0)) / sd[keep]


@pytest.mark.parametrize("method", ["worst-sample", "worst-cluster", "outer-sample", "hard-sample"])
def test_whole_split_at_one_and_worst_rows_by_hand(task_case, method):
    ds, models = task_case
    model = models[0]
    res = ResilienceTest(ds, model).run(method=method)
    X, y, _ = ds.get_X_y_data(dataset="test")
    pred, err = errors(ds, model, X, y)
    score = metrics.mean_squared_error if ds.task_type == "regression" else metrics.roc_auc_score
    assert list(res.value) == FRACTIONS
    assert res.value[1.0]["score"] == pytest.approx(score(y, pred), rel=1e-9)
    assert [v["size"] for v in res.value.values()] == [round(f * len(y)) for f in FRACTIONS]
    if method == "worst-sample":
        order = np.argsort(-err, kind="stable")
    elif method == "hard-sample":
        from sklearn.ensemble import HistGradientBoostingRegressor

        with threadpool_limits(1):
            expected = HistGradientBoostingRegressor(max_depth=3, max_iter=100, random_state=0).fit(X, err).predict(X)
        by_row = np.argsort(-err, kind="stable")
        order = by_row[np.argsort(-expected[by_row], kind="stable")]
    elif method == "outer-sample":
        numerical = X[:, [t == "numerical" for t in ds.feature_types]]
        order = np.argsort(-np.sqrt((standardised(numerical) ** 2).sum(axis=1)), kind="stable")
    else:
        if ds.task_type != "regression":
            return
        with threadpool_limits(1):
            labels = KMeans(n_clusters=10, random_state=0, n_init=10).fit_predict(
                standardised(X[:, [t == "numerical" for t in ds.feature_types]]))
        cluster_err = np.bincount(labels, weights=err) / np.bincount(labels)
        by_row = np.argsort(-err, kind="stable")
        order = by_row[np.argsort(-cluster_err[labels[by_row]], kind="stable")]
    rows = order[: round(0.3 * len(y))]
    if len(np.unique(y[rows])) > 1 or ds.task_type == "regression":
        assert res.value[0.3]["score"] == pytest.approx(score(y[rows], pred[rows]), rel=1e-9)
    assert res.table.index.name == "Fraction" and res.table.index.tolist() == FRACTIONS
    assert res.inputs == {"dataset": "test", "method": method, "metric": None, "n_clusters": 10, "random_state": 0}


def test_worst_rows_score_worse_with_chosen_metric(regression, regression_models):
    res = ResilienceTest(regression, regression_models[1]).run(metric="MAE")
    scores = [v["score"] for v in res.value.values()]
    assert scores == sorted(scores, reverse=True)  # the worst 10% has the largest error
    assert res.table.columns.tolist() == ["MAE", "Size"]
    assert [p for p in res.options["series"][0]["data"]] == pytest.approx(scores)


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(n_clusters=True), TypeError, r"Argument 'n_clusters' has incorrect type \(expected int, got bool\)"),
    (dict(random_state=np.int64(0)), TypeError, r"Argument 'random_state' has incorrect type \(expected int, got numpy.int64\)"),
    (dict(dataset=None), TypeError, r"Argument 'dataset' has incorrect type \(expected str, got NoneType\)"),
    (dict(method="hard"), ValueError, "Unknown method 'hard'"),
    (dict(metric="Gini"), ValueError, "Unknown metric 'Gini'"),
])
def test_bad_input(credit, credit_models, kwargs, error, message):
    with pytest.raises(error, match=message):
        ResilienceTest(credit, credit_models[0]).run(**kwargs)


def test_multiclass_target_refused(regression, regression_models):
    import pandas as pd
    from veltora.data.tablehold import Tablehold

    ds = Tablehold(name="three")
    rng = np.random.default_rng(0)
    ds.load_dataframe(pd.DataFrame({"a": rng.normal(size=60), "y": np.repeat(["u", "v", "w"], 20)}), target="y",
                      task_type="classification")
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier

    X, y, _ = ds.get_X_y_data(dataset="train")
    model = VelDecisionTreeClassifier(name="Tree", max_depth=2).fit(X, y)  # a regressor is refused before this
    with pytest.raises(ValueError, match="binary classification: the target has 3 classes"):
        ResilienceTest(ds, model).run()
