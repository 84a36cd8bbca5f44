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
