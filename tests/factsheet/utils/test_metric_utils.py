import numpy as np
import pytest
from sklearn import metrics

from veltora.factsheet.utils import get_predict_func, get_scorer_funcs
from veltora.factsheet.utils.metric_utils import get_scorer_funcs as from_module


def positive(model, X):
    return model.predict_proba(X)[:, 1]


CASES = [  # metric, sign, reference(y, model, X)
    ("AUC", 1, lambda y, m, X: metrics.roc_auc_score(y, positive(m, X))),
    ("ACC", 1, lambda y, m, X: metrics.accuracy_score(y, m.predict(X))),
    ("F1", 1, lambda y, m, X: metrics.f1_score(y, m.predict(X))),
    ("LogLoss", -1, lambda y, m, X: metrics.log_loss(y, positive(m, X))),
    ("Brier", -1, lambda y, m, X: metrics.brier_score_loss(y, positive(m, X))),
]
REG_CASES = [
    ("MSE", -1, lambda y, m, X: metrics.mean_squared_error(y, m.predict(X))),
    ("MAE", -1, lambda y, m, X: metrics.mean_absolute_error(y, m.predict(X))),
    ("R2", 1, lambda y, m, X: metrics.r2_score(y, m.predict(X))),
]


@pytest.mark.parametrize("metric,sign,reference", CASES)
def test_classification_scorers_equal_sklearn(credit, credit_models, metric, sign, reference):
    X, y, _ = credit.get_X_y_data(dataset="test")
    for model in credit_models:
        s, score, predict = get_scorer_funcs(model, metric)
        assert s == sign
        assert score(y=y, prediction=predict(X), sample_weight=None) == pytest.approx(reference(y, model, X), rel=1e-6)  # XGBoost: float32 probabilities


@pytest.mark.parametrize("metric,sign,reference", REG_CASES)
def test_regression_scorers_equal_sklearn_with_weights(regression, regression_models, metric, sign, reference):
    X, y, _ = regression.get_X_y_data(dataset="test")
    w = np.linspace(0.5, 2, len(y))
    model = regression_models[0]
    s, score, predict = get_scorer_funcs(model, metric)
    assert s == sign
    assert score(y=y, prediction=predict(X)) == pytest.approx(reference(y, model, X), rel=1e-6)  # XGBoost: float32 probabilities
    weighted = getattr(metrics, {"MSE": "mean_squared_error", "MAE": "mean_absolute_error", "R2": "r2_score"}[metric])
    assert score(y=y, prediction=predict(X), sample_weight=w) == pytest.approx(weighted(y, model.predict(X), sample_weight=w))


def test_predictions_by_metric_and_flat_target(credit, credit_models):
    X, y, _ = credit.get_X_y_data(dataset="test")
    model = credit_models[0]
    assert np.array_equal(get_scorer_funcs(model, "AUC")[2](X), positive(model, X))
    assert np.array_equal(get_scorer_funcs(model, "ACC")[2](X), model.predict(X))
    # a column target is used flat: no n x n broadcast
    score = get_scorer_funcs(model, "Brier")[1]
    assert score(y=y.reshape(-1, 1), prediction=positive(model, X)) == pytest.approx(
        metrics.brier_score_loss(y, positive(model, X)))
    # AUC of one class only is undefined
    assert np.isnan(get_scorer_funcs(model, "AUC")[1](y=np.ones(5), prediction=np.linspace(0, 1, 5)))
    assert from_module is get_scorer_funcs


def test_unknown_metric_lists_the_known_ones(credit_models):
    with pytest.raises(ValueError, match="Unknown metric 'Gini'.*'MSE', 'MAE', 'R2'.*'AUC', 'ACC', 'F1', 'LogLoss', 'Brier'"):
        get_scorer_funcs(credit_models[0], "Gini")


def test_three_column_probabilities_are_refused(credit):
    class ThreeClasses:
        classes_ = np.array([0, 1])

        def predict_proba(self, X):
            return np.full((len(X), 3), 1 / 3)

    X, _, _ = credit.get_X_y_data(dataset="test")
    with pytest.raises(ValueError, match="binary classification"):
        get_scorer_funcs(ThreeClasses(), "AUC")[2](X)


def test_predict_func_by_task_and_response(credit, credit_models, regression, regression_models):
    X, _, _ = credit.get_X_y_data(dataset="test")
    clf = credit_models[0]
    assert np.array_equal(get_predict_func(model=clf, task_type="classification")(X), positive(clf, X))
    assert np.array_equal(get_predict_func(model=clf, task_type="classification", response_method="predict_proba")(X),
                          positive(clf, X))
    Xr, _, _ = regression.get_X_y_data(dataset="test")
    reg = regression_models[1]
    assert np.array_equal(get_predict_func(model=reg, task_type="regression")(Xr), reg.predict(Xr))
    with pytest.raises(ValueError, match="response_method"):
        get_predict_func(model=clf, task_type="classification", response_method="margin")


def _sk_reference(metric, y, p, w, pos):
    """The scores the way scikit-learn gives them, for the table below."""
    y, p = np.ravel(y), np.ravel(p)
    if pos is None:
        pos = np.unique(y)[-1]
    t = (y == pos).astype("int64")
    if metric == "AUC":
        return np.nan if t.min() == t.max() else metrics.roc_auc_score(t, p, sample_weight=w)
    if metric == "LogLoss":
        return metrics.log_loss(t, np.clip(p.astype("float64"), 1e-15, 1 - 1e-15), sample_weight=w, labels=(0, 1))
    if metric == "Brier":
        return metrics.brier_score_loss(t, p, sample_weight=w)
    if metric == "ACC":
        return metrics.accuracy_score(y, p, sample_weight=w)
    if metric == "F1":
        return metrics.f1_score(y, p, pos_label=pos, sample_weight=w, zero_division=0.0)
    return {"MSE": metrics.mean_squared_error, "MAE": metrics.mean_absolute_error, "R2": metrics.r2_score}[metric](
        y, p, sample_weight=w)


def _kernel_cases():
    rng = np.random.default_rng(7)
    n = 3000
    y01 = rng.integers(0, 2, n)
    prob = np.clip(0.5 * y01 + rng.uniform(-0.3, 0.8, n), 0, 1)
    ties = np.round(prob, 1)  # few distinct scores: many ties across the classes
    w = rng.uniform(0, 3, n)
    w[::17] = 0.0
    labels = np.where(ties > 0.5, 1, 0)
    yreg = rng.normal(3, 2, n)
    preg = yreg + rng.normal(0, 1, n)
    small_y, small_p = np.array([1, 0, 1, 1, 0, 0, 1]), np.array([0.9, 0.9, 0.2, 0.5, 0.5, 0.1, 0.5])
    cases = [  # id, metric, y, prediction, weights, pos_label
        ("auc", "AUC", y01, prob, None, None),
        ("auc-ties-weights", "AUC", y01, ties, w, None),
        ("auc-small", "AUC", small_y, small_p, None, None),
        ("auc-small-weights", "AUC", small_y, small_p, np.arange(1.0, 8.0), None),
        ("auc-labels-2-5", "AUC", np.where(y01 == 1, 5, 2), ties, w, 5),
        ("auc-negative-class-as-positive", "AUC", y01, ties, None, 0),
        ("auc-float32", "AUC", y01.astype("float64"), prob.astype("float32"), w, 1),
        ("auc-one-class", "AUC", np.ones(50, dtype=int), np.linspace(0, 1, 50), None, None),
        ("auc-negative-zero", "AUC", np.array([1, 0, 1, 0]), np.array([0.0, -0.0, 1.0, -1.0]), None, 1),
        ("logloss", "LogLoss", y01, prob, None, None),
        ("logloss-extremes-weights", "LogLoss", y01, np.where(y01 == 1, 0.0, 1.0) * (ties > 0.3), w, 1),
        ("logloss-infinite", "LogLoss", np.array([1, 0, 1]), np.array([np.inf, -np.inf, 0.3]), None, 1),
        ("logloss-one-class", "LogLoss", np.zeros(20, dtype=int), np.linspace(0, 1, 20), None, None),
        ("brier", "Brier", y01, prob, w, None),
        ("brier-one-class", "Brier", np.ones(20, dtype=int), np.linspace(0, 1, 20), None, 1),
        ("acc", "ACC", y01, labels, w, None),
        ("acc-bool", "ACC", y01.astype(bool), labels.astype(bool), w, None),
        ("acc-multiclass-labels", "ACC", rng.integers(0, 4, n), rng.integers(0, 4, n), w, None),
        ("f1", "F1", y01, labels, None, None),
        ("f1-weights-float-labels", "F1", y01.astype("float64"), labels.astype("float64"), w, 1.0),
        ("f1-labels-3-8", "F1", np.where(y01 == 1, 8, 3), np.where(labels == 1, 8, 3), w, 3),
        ("f1-no-positive", "F1", np.zeros(10, dtype=int), np.zeros(10, dtype=int), None, 1),
        ("mse", "MSE", yreg, preg, None, None),
        ("mse-weights-int-target", "MSE", np.round(yreg).astype(int), preg, w, None),
        ("mae", "MAE", yreg, preg, w, None),
        ("r2", "R2", yreg, preg, w, None),
        ("r2-constant-perfect", "R2", np.full(10, 2.0), np.full(10, 2.0), None, None),
        ("r2-constant", "R2", np.full(10, 2.0), np.arange(10.0), None, None),
    ]
    return [pytest.param(*c[1:], id=c[0]) for c in cases]


@pytest.mark.parametrize("metric,y,prediction,weights,pos_label", _kernel_cases())
def test_native_scores_equal_sklearn(metric, y, prediction, weights, pos_label):
    from veltora.factsheet.utils import metric_utils

    score = getattr(metric_utils, "_score_" + metric.lower())
    got = score(y, prediction, sample_weight=weights, pos_label=pos_label)
    want = _sk_reference(metric, y, prediction, weights, pos_label)
    assert type(got) is float
    if np.isnan(want):
        assert np.isnan(got)
    else:
        assert abs(got - want) <= 1e-12 * max(1.0, abs(want)), (got, want)


@pytest.mark.parametrize("metric,y,prediction,weights,pos_label,error", [
    ("MSE", np.arange(4.0), np.array([0, 1, np.nan, 3]), None, None, "NaN"),
    ("AUC", np.array([0, 1, 0, 1]), np.array([0.1, np.inf, 0.2, 0.3]), None, 1, "infinity"),
    ("MAE", np.arange(4.0), np.arange(4.0), np.ones(3), None, "inconsistent"),
    ("MSE", np.arange(4.0), np.arange(4.0), np.zeros(4), None, "non-zero"),
    ("F1", np.array([0, 1, 2, 1]), np.array([0, 1, 2, 2]), None, 1, "multiclass"),
    ("F1", np.array([0, 2, 0, 2]), np.array([0, 2, 2, 2]), None, 1, "pos_label"),
    ("ACC", np.array([0, 1, 1]), np.array([0.2, 0.7, 1.0]), None, None, "continuous"),
    ("Brier", np.array([0, 1, 1]), np.array([0.2, 1.5, 1.0]), None, 1, "greater than 1"),
])
def test_inputs_scikit_learn_refuses_are_refused_alike(metric, y, prediction, weights, pos_label, error):
    from veltora.factsheet.utils import metric_utils

    score = getattr(metric_utils, "_score_" + metric.lower())
    with pytest.raises((ValueError, ZeroDivisionError), match=error):
        score(y, prediction, sample_weight=weights, pos_label=pos_label)
    with pytest.raises((ValueError, ZeroDivisionError), match=error):
        _sk_reference(metric, y, prediction, weights, pos_label)
