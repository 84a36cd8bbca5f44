"""Every wrapper is a scikit-learn estimator that clone() rebuilds as it was built."""
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import cross_val_score

from veltora.utils.constants import CATEGORICAL, NUMERICAL


def _wrappers():
    from veltora.models.wrappers.builtin import catboost, decision_tree, gradientboosting, lightgbm, linear_model
    from veltora.models.wrappers.builtin import randomforest, xgboost

    return [
        (linear_model.VelElasticNet, dict(feature_names=["a", "b", "c"], feature_types=[NUMERICAL, NUMERICAL, CATEGORICAL],
                                          alpha=0.01), "reg"),
        (linear_model.VelLogisticRegression, dict(C=2.0), "clf"),
        (decision_tree.VelDecisionTreeRegressor, dict(max_depth=3), "reg"),
        (decision_tree.VelDecisionTreeClassifier, dict(max_depth=3), "clf"),
        (randomforest.VelRandomForestRegressor, dict(n_estimators=5, max_depth=3), "reg"),
        (randomforest.VelRandomForestClassifier, dict(n_estimators=5, max_depth=3), "clf"),
        (gradientboosting.VelGradientBoostingRegressor, dict(n_estimators=5), "reg"),
        (gradientboosting.VelGradientBoostingClassifier, dict(n_estimators=5), "clf"),
        (xgboost.VelXGBRegressor, dict(n_estimators=5, max_depth=2), "reg"),
        (xgboost.VelXGBClassifier, dict(n_estimators=5, max_depth=2), "clf"),
        (lightgbm.VelLGBMRegressor, dict(n_estimators=5, verbose=-1), "reg"),
        (lightgbm.VelLGBMClassifier, dict(n_estimators=5, verbose=-1), "clf"),
        (catboost.VelCatBoostRegressor, dict(iterations=5, verbose=0, allow_writing_files=False), "reg"),
        (catboost.VelCatBoostClassifier, dict(iterations=5, verbose=0, allow_writing_files=False), "clf"),
    ]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.normal(size=120), rng.normal(size=120), rng.integers(1, 4, size=120).astype(float)])
    y = X[:, 0] + 2 * X[:, 1] + (X[:, 2] == 2)
    return X, y, (y > np.median(y)).astype(int)


@pytest.mark.parametrize("index", range(14))
def test_clone_set_params_and_cross_validation(index, data):
    cls, params, kind = _wrappers()[index]
    X, y, yc = data
    target = y if kind == "reg" else yc
    model = cls(name="m", **params)
    got = model.get_params(deep=False)
    assert got["name"] == "m" and all(got[k] == v for k, v in params.items())
    twin = clone(model)
    assert type(twin) is cls and twin is not model and twin.estimator is not model.estimator
    assert twin.get_params(deep=False) == got
    key = next(k for k in params if k not in ("feature_names", "feature_types"))
    assert model.set_params(name="renamed") is model and model.name == "renamed"
    model.set_params(**{key: params[key]})
    assert getattr(model.estimator, key, model.estimator.get_params()[key]) == params[key]
    scores = cross_val_score(cls(name="cv", **params), X, target, cv=2)
    assert np.all(np.isfinite(scores))
    assert repr(twin).startswith(cls.__name__ + "(")
