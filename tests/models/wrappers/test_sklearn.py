import io
import subprocess
import sys

import joblib
import numpy as np
import pytest
from sklearn.base import is_classifier, is_regressor
from sklearn.exceptions import NotFittedError
from sklearn.inspection import partial_dependence, permutation_importance
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.utils.validation import check_is_fitted

from veltora.models.base import ModelBase
from veltora.models.wrappers.sklearn import VelSKLearnClassifier, VelSKLearnRegressor


@pytest.fixture
def xy():
    rng = np.random.RandomState(0)
    X = rng.rand(120, 3)
    return X, 3 * X[:, 0] - X[:, 2], (X[:, 1] > 0.5).astype(int)


def test_regressor_protocol(xy):
    X, y, _ = xy
    model = VelSKLearnRegressor(name="lin", estimator=LinearRegression())
    assert isinstance(model, ModelBase) and is_regressor(model)
    with pytest.raises(NotFittedError):
        check_is_fitted(model)
    assert model.fit(X, y) is model
    check_is_fitted(model)
    np.testing.assert_allclose(model.predict(X), y, atol=1e-10)
    assert model.name == "lin"
    assert "VelSKLearnRegressor(" in repr(model)


def test_classifier_protocol(xy):
    X, _, yc = xy
    model = VelSKLearnClassifier(name="log", estimator=LogisticRegression())
    assert is_classifier(model)
    model.fit(X, yc, sample_weight=np.ones(len(yc)))
    assert model.predict_proba(X).shape == (len(X), 2)
    np.testing.assert_array_equal(model.classes_, [0, 1])
    model.classes_ = np.array(["a", "b"])  # callers may set the labels themselves
    np.testing.assert_array_equal(model.classes_, ["a", "b"])


def test_classes_before_fit_is_attribute_error():
    model = VelSKLearnClassifier(name="log", estimator=LogisticRegression())
    assert not hasattr(model, "classes_")


def test_constructor_keywords_and_name_type():
    model = VelSKLearnRegressor(name=None, estimator=LinearRegression())
    assert model.name is None
    with pytest.raises(TypeError, match=r"Argument 'name' has incorrect type \(expected str, got int\)"):
        VelSKLearnRegressor(name=3, estimator=LinearRegression())


def test_params_nested(xy):
    model = VelSKLearnRegressor(name="lin", estimator=LinearRegression())
    params = model.get_params()
    assert params["name"] == "lin" and params["estimator__fit_intercept"] is True
    model.set_params(estimator__fit_intercept=False)
    assert model.estimator.fit_intercept is False


def test_sklearn_inspection_and_pickle(xy):
    X, y, yc = xy
    reg = VelSKLearnRegressor(name="r", estimator=LinearRegression()).fit(X, y)
    clf = VelSKLearnClassifier(name="c", estimator=LogisticRegression()).fit(X, yc)
    assert permutation_importance(reg, X, y, n_repeats=2, random_state=0).importances_mean[0] > 0.5
    assert permutation_importance(clf, X, yc, n_repeats=2, random_state=0).importances_mean.shape == (3,)
    assert partial_dependence(reg, X, [0], grid_resolution=5)["average"].shape == (1, 5)
    assert partial_dependence(clf, X, [1], grid_resolution=5)["average"].shape == (1, 5)
    for model in (reg, clf):
        buf = io.BytesIO()
        joblib.dump(model, buf)
        buf.seek(0)
        again = joblib.load(buf)
        np.testing.assert_array_equal(again.predict(X), model.predict(X))
        assert type(again) is type(model) and again.name == model.name


def test_wrappers_define_no_interpretation():
    for cls in (VelSKLearnRegressor, VelSKLearnClassifier):
        for member in ("interpret", "extract_model_info", "predict_effect", "_encode_categorical"):
            assert not hasattr(cls, member)


def test_models_package_is_lazy():
    code = (
        "import sys, veltora.models as m\n"
        "assert 'sklearn' not in sys.modules and 'xgboost' not in sys.modules\n"
        "assert m.base.ModelBase.__name__ == 'ModelBase'\n"
        "assert 'xgboost' not in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)
