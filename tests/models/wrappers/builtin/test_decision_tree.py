import io

import joblib
import numpy as np
import pytest
from sklearn.inspection import partial_dependence, permutation_importance
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from veltora.factsheet.interpret.decision_tree import InterpretDecisionTree
from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier, VelDecisionTreeRegressor
from veltora.models.wrappers.sklearn import VelSKLearnClassifier, VelSKLearnRegressor

PAIRS = [
    (VelDecisionTreeRegressor, DecisionTreeRegressor, VelSKLearnRegressor),
    (VelDecisionTreeClassifier, DecisionTreeClassifier, VelSKLearnClassifier),
]


class StubDataset:
    name = "stub"
    feature_names = ["a", "b", "c"]
    feature_types = ["numerical"] * 3
    task_type = "regression"
    target_feature_name = "y"

    def get_X_y_data(self, dataset="main"):
        raise AssertionError("interpret must not read the data set")


@pytest.fixture
def data():
    rng = np.random.RandomState(0)
    X = rng.rand(150, 3)
    X[:, 2] = rng.choice([1.0, 2.0, 3.0], 150)  # a categorical-looking column stays raw
    y = X[:, 0] + 2 * (X[:, 2] == 3)
    return X, y, (y > np.median(y)).astype(int)


@pytest.mark.parametrize("cls, tree, base", PAIRS)
def test_class_layout(cls, tree, base):
    assert cls.__doc__ == tree.__doc__
    assert cls.__bases__ == (base,)
    for member in ("extract_model_info", "predict_effect", "veltora_effects_", "fit", "predict"):
        assert member not in vars(cls)


@pytest.mark.parametrize("cls, tree, base", PAIRS)
def test_constructor_rules(cls, tree, base):
    model = cls("t", max_depth=3, random_state=1)
    assert model.name == "t" and type(model.estimator) is tree
    assert model.estimator.max_depth == 3 and model.estimator.random_state == 1
    assert cls().name is None and cls().estimator is not cls().estimator
    with pytest.raises(TypeError, match=r"^Argument 'name' has incorrect type \(expected str, got int\)$"):
        cls(100)
    with pytest.raises(TypeError, match="multiple values for keyword argument 'name'"):
        cls("t", name="u")
    for args, kwargs in (((), {"bogus": 1}), (("best",), {})):
        with pytest.raises(TypeError) as ours:
            cls("t", *args, **kwargs)
        with pytest.raises(TypeError) as theirs:
            tree(*args, **kwargs)
        assert str(ours.value) == str(theirs.value)


def test_fit_predict_on_raw_matrix(data):
    X, y, yc = data
    reg = VelDecisionTreeRegressor("r", max_depth=4, random_state=0)
    assert reg.fit(X, y) is reg
    np.testing.assert_array_equal(reg.predict(X), DecisionTreeRegressor(max_depth=4, random_state=0).fit(X, y).predict(X))
    assert reg.estimator.n_features_in_ == 3
    clf = VelDecisionTreeClassifier("c", max_depth=3).fit(X, yc)
    assert clf.predict_proba(X).shape == (len(X), 2)
    np.testing.assert_array_equal(clf.classes_, [0, 1])


@pytest.mark.parametrize("cls, tree, base", PAIRS)
def test_interpret(cls, tree, base):
    model = cls("t")
    ds = StubDataset()
    first, second = model.interpret(ds), model.interpret(dataset=ds)
    assert isinstance(first, InterpretDecisionTree) and first is not second
    assert first.model is model and first.dataset is ds
    assert not any(hasattr(model, a) for a in ("veltora_effects_", "veltora_intercept_", "predict_effect"))
    with pytest.raises(TypeError, match=r"^interpret\(\) takes exactly 2 positional arguments \(1 given\)$"):
        model.interpret()


def test_pickle_and_sklearn_inspection(data):
    X, y, yc = data
    for model, target in ((VelDecisionTreeRegressor("r", max_depth=3).fit(X, y), y),
                          (VelDecisionTreeClassifier("c", max_depth=3).fit(X, yc), yc)):
        buf = io.BytesIO()
        joblib.dump(model, buf)
        buf.seek(0)
        np.testing.assert_array_equal(joblib.load(buf).predict(X), model.predict(X))
        assert permutation_importance(model, X, target, n_repeats=2, random_state=0).importances_mean[0] > 0
        assert partial_dependence(model, X, [0], grid_resolution=5)["average"].shape == (1, 5)
