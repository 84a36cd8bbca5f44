import io
import warnings

import joblib
import numpy as np
import pandas as pd
import pytest
from sklearn.inspection import partial_dependence, permutation_importance
from sklearn.linear_model import ElasticNet, LogisticRegression

from veltora.factsheet.interpret.linear_model.base import InterpretLinearModel
from veltora.models.wrappers.builtin.linear_model import (
    VelElasticNet,
    VelLinearModelBase,
    VelLogisticRegression,
    wrapper_func,
)
from veltora.utils.constants import CATEGORICAL as C
from veltora.utils.constants import NUMERICAL as N

MAIN_EFFECT_ERROR = "main effects need a single-output regressor or a binary classifier"


class StubDataset:
    """Stands in for the data set: the attributes and split accessor the wrappers and tests read."""

    def __init__(self, X, y, feature_names, feature_types, task_type="regression"):
        self.name = "stub"
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.task_type = task_type
        self.target_feature_name = "y"
        self._X, self._y = X, y
        half = len(X) // 2
        self.train_x = X[:half]
        self._splits = {"main": slice(None), "train": slice(0, half), "test": slice(half, None)}

    def get_X_y_data(self, dataset="main"):
        s = self._splits[dataset]
        return self._X[s], self._y[s], None


def reference_transform(encoders, data):
    """The encoding done column by column with each fitted OneHotEncoder."""
    frames = []
    for name, rec in encoders.items():
        sel = data[:, [rec["fidx"]]]
        if rec["encoder"] is None:
            frames.append(pd.DataFrame(sel, columns=rec["feature_names_out"]))
        else:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                block = rec["encoder"].transform(sel).toarray()
            block[:, 0] = 0
            frames.append(pd.DataFrame(block, columns=rec["feature_names_out"]))
    return pd.concat(frames, axis=1)


@pytest.fixture
def acceptance():
    rng = np.random.RandomState(0)
    n = 400
    x0 = rng.randn(n)
    cat = rng.choice([1.0, 2.0, 3.0], n)
    X = np.c_[x0, cat]
    y = 2 * x0 + (cat == 2) + 3 * (cat == 3) + 0.5
    return X, y


@pytest.fixture
def fitted_en(acceptance):
    X, y = acceptance
    return VelElasticNet("en", ["x0", "c"], [N, C], alpha=1e-4).fit(X, y)


def test_acceptance_coefficients(fitted_en):
    np.testing.assert_allclose(fitted_en.coef_, [2, 0, 1, 3], atol=0.01)
    np.testing.assert_allclose(fitted_en.intercept_, [0.5], atol=0.01)
    assert fitted_en.coef_.ndim == 1 and fitted_en.intercept_.shape == (1,)
    assert fitted_en.feature_names_out_list_ == [["x0"], ["c_1.0", "c_2.0", "c_3.0"]]
    assert fitted_en.categories_list_ == [None, [1.0, 2.0, 3.0]]
    assert list(fitted_en.estimator.feature_names_in_) == ["x0", "c_1.0", "c_2.0", "c_3.0"]


def test_interpret_fills_main_effects(acceptance, fitted_en):
    X, y = acceptance
    ds = StubDataset(X, y, ["x0", "c"], [N, C])
    first = fitted_en.interpret(ds)
    assert isinstance(first, InterpretLinearModel)
    assert first.model is fitted_en and first.dataset is ds
    effects = fitted_en.veltora_effects_["main_effect"]
    assert list(effects) == ["x0", "c"]
    assert list(effects["c"]) == ["fidx", "type", "categories", "coefs", "feature_names_out"]
    assert effects["c"]["fidx"] == [1] and effects["c"]["type"] == C
    assert effects["c"]["categories"] == [1.0, 2.0, 3.0]
    np.testing.assert_array_equal(np.concatenate([e["coefs"] for e in effects.values()]), fitted_en.coef_)
    assert sum((e["feature_names_out"] for e in effects.values()), []) == ["x0", "c_1.0", "c_2.0", "c_3.0"]
    # Means are taken over the training rows of the data set.
    train = ds.train_x
    expected = [np.mean(fitted_en.predict_effect(j, train)) for j in range(2)]
    np.testing.assert_allclose(fitted_en.main_effect_mean_, expected)
    assert fitted_en.interpret(ds) is not first


def test_unseen_category_predicts_as_reference(fitted_en):
    rows = np.array([[0.3, 7.0], [0.3, 1.0], [0.3, np.nan]])
    pred = fitted_en.predict(rows)
    assert pred[0] == pytest.approx(pred[1]) == pytest.approx(pred[2])
    encoded = wrapper_func(fitted_en.encoders_)(rows)
    np.testing.assert_array_equal(encoded[["c_1.0", "c_2.0", "c_3.0"]].to_numpy(), np.zeros((3, 3)))


def test_logistic_regression_outputs(acceptance):
    X, y = acceptance
    yc = (y > 1).astype(int)
    model = VelLogisticRegression(name="lr", C=10.0)
    assert model.estimator.C == 10.0
    model.fit(X, yc)
    encoded = wrapper_func(model.encoders_)(X)
    assert model.predict_proba(X).shape == (len(X), 2)
    assert model.decision_function(X).shape == (len(X),)
    np.testing.assert_array_equal(model.predict_proba(X), model.estimator.predict_proba(encoded))
    np.testing.assert_array_equal(model.decision_function(X), model.estimator.decision_function(encoded))
    np.testing.assert_array_equal(model.predict(X), model.estimator.predict(encoded))
    np.testing.assert_array_equal(model.classes_, [0, 1])
    assert model.coef_.shape == (2,) and model.intercept_.shape == (1,)


@pytest.mark.parametrize("cls, estimator_cls", [(VelElasticNet, ElasticNet), (VelLogisticRegression, LogisticRegression)])
def test_docs_are_estimator_docs(cls, estimator_cls):
    assert cls.__doc__ == estimator_cls.__doc__
    assert VelLinearModelBase.__doc__ is None


@pytest.mark.parametrize(
    "bad, type_name",
    [(3, "int"), (b"en", "bytes"), (type("Text", (str,), {})("en"), "Text"), (np.str_("en"), "numpy.str_")],
)
def test_name_must_be_exact_str(bad, type_name):
    with pytest.raises(TypeError) as err:
        VelElasticNet(bad)
    assert str(err.value) == f"Argument 'name' has incorrect type (expected str, got {type_name})"


def test_constructor_splits_arguments():
    names, types = ["a", "b"], [N, C]
    model = VelElasticNet("en", names, types, 0.25, l1_ratio=0.3)
    assert model.feature_names is names and model.feature_types is types
    assert model.estimator.alpha == 0.25 and model.estimator.l1_ratio == 0.3
    assert model.name == "en" and VelElasticNet().name is None
    with pytest.raises(TypeError, match="multiple values for keyword argument 'name'"):
        VelElasticNet("en", name="again")
    with pytest.raises(TypeError) as ours:
        VelLogisticRegression("lr", bogus=1)
    with pytest.raises(TypeError) as theirs:
        LogisticRegression(bogus=1)
    assert str(ours.value) == str(theirs.value)


def test_fit_passes_sample_weight(acceptance):
    X, y = acceptance
    w = np.linspace(0.1, 2, len(y))
    model = VelElasticNet("en", ["x0", "c"], [N, C], alpha=0.05).fit(X, y, w)
    direct = ElasticNet(alpha=0.05).fit(wrapper_func(model.encoders_)(X), y, sample_weight=w)
    np.testing.assert_allclose(model.coef_, direct.coef_)


def test_defaults_without_names_or_types():
    X = np.random.RandomState(1).rand(50, 3)
    model = VelElasticNet(alpha=1e-3).fit(X, X @ [1.0, 2.0, 3.0])
    assert model.feature_names_ == ["X0", "X1", "X2"] and model.feature_types_ == [N] * 3
    assert model.coef_.shape == (3,) and model.categories_list_ == [None] * 3
    pd.testing.assert_frame_equal(wrapper_func(model.encoders_)(X), pd.DataFrame(X, columns=["X0", "X1", "X2"]))
    model.extract_model_info(X)
    for j in range(3):
        np.testing.assert_allclose(model.predict_effect(j, X), X[:, j] * model.coef_[j])


def test_predict_before_fit_fails_on_encoders():
    with pytest.raises(AttributeError, match="encoders_"):
        VelElasticNet("en").predict(np.zeros((2, 2)))


@pytest.mark.parametrize(
    "X, types",
    [
        # float matrix with an unseen value, a NaN category and a single-category column
        (np.array([[1.0, 0.5, 3.0, 4.0], [2.0, np.nan, 3.0, -1.0], [3.0, 0.5, 3.0, 2.0], [2.0, 1.5, 3.0, 0.0]]),
         [C, C, C, "other"]),
        # object matrix with text categories and a numeric column
        (np.array([["a", 1.5, "x"], ["b", -2.0, "y"], ["c", 0.0, "x"], ["a", 4.0, None]], dtype=object),
         [C, N, C]),
        # integer matrix
        (np.array([[1, 5], [2, 6], [3, 5], [1, 7]]), [C, N]),
    ],
)
def test_encoding_matches_one_hot_encoder(X, types):
    names = [f"f{j}" for j in range(X.shape[1])]
    model = VelElasticNet("en", names, types)
    model.n_features_in_ = X.shape[1]
    encoders, _, _ = model._encode_categorical(X)
    unseen = X.copy()
    unseen[0, 0] = 99 if X.dtype != object else "zz"
    for data in (X, unseen, X[::-1], np.asfortranarray(X)):
        pd.testing.assert_frame_equal(wrapper_func(encoders)(data), reference_transform(encoders, data))


def test_encoding_large_matrix_matches_one_hot_encoder():
    # Large enough for the encoding to be split over threads.
    rng = np.random.RandomState(3)
    X = np.c_[rng.randint(0, 15, (60_000, 3)).astype(float), rng.randn(60_000)]
    model = VelElasticNet("en", ["a", "b", "c", "x"], [C, C, C, N])
    model.n_features_in_ = 4
    encoders, _, _ = model._encode_categorical(X[:1000])
    X[::7, 1] = 40.0
    pd.testing.assert_frame_equal(wrapper_func(encoders)(X), reference_transform(encoders, X))


def test_encoding_reference_level_and_unseen():
    X = np.array([["a"], ["b"], ["c"]], dtype=object)
    model = VelElasticNet("en", ["f"], [C])
    model.n_features_in_ = 1
    encoders, names_out, cats = model._encode_categorical(X)
    assert names_out == [["f_a", "f_b", "f_c"]] and cats == [["a", "b", "c"]]
    out = wrapper_func(encoders)(np.array([["a"], ["b"], ["c"], ["d"]], dtype=object)).to_numpy()
    np.testing.assert_array_equal(out, [[0, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, 0]])


def test_predict_effect_uses_own_block_only():
    # Column 1 has 0 among its categories, not as the first: it must not leak into column 0's effect.
    rng = np.random.RandomState(2)
    n = 300
    a = rng.choice([1.0, 2.0, 3.0], n)
    b = rng.choice([-1.0, 0.0, 5.0], n)
    x = rng.randn(n)
    X = np.c_[a, b, x]
    y = (a == 2) * 1.5 - (a == 3) + 2.0 * (b == 0) + 0.7 * (b == 5) + 0.3 * x
    model = VelElasticNet("en", ["a", "b", "x"], [C, C, N], alpha=1e-5).fit(X, y)
    coef = model.coef_
    expected_a = np.select([a == 2, a == 3], [coef[1], coef[2]], 0.0)
    expected_b = np.select([b == 0, b == 5], [coef[4], coef[5]], 0.0)
    np.testing.assert_allclose(model.predict_effect(0, X), expected_a)
    np.testing.assert_allclose(model.predict_effect(1, X), expected_b)
    np.testing.assert_allclose(model.predict_effect(2, X), x * coef[6])
    # The effects add up to the prediction less the intercept.
    total = sum(model.predict_effect(j, X) for j in range(3))
    np.testing.assert_allclose(total + model.intercept_[0], model.predict(X), atol=1e-10)
    model.extract_model_info(X)
    np.testing.assert_allclose(model.main_effect_mean_, [expected_a.mean(), expected_b.mean(), (x * coef[6]).mean()])
    # Object input takes the per-block path and gives the same effects.
    np.testing.assert_allclose(model.predict_effect(1, X.astype(object)), expected_b)


def test_multi_output_models_refuse_main_effects(acceptance):
    X, y = acceptance
    ds = StubDataset(X, y, ["x0", "c"], [N, C])
    three = np.digitize(y, np.quantile(y, [0.33, 0.66]))
    multi = [
        VelLogisticRegression("lr", ["x0", "c"], [N, C]).fit(X, three),
        VelElasticNet("en", ["x0", "c"], [N, C], alpha=1e-3).fit(X, np.c_[y, -y]),
    ]
    for model in multi:
        for call in (lambda: model.extract_model_info(X), lambda: model.interpret(ds), lambda: model.predict_effect(0, X)):
            with pytest.raises(ValueError, match=MAIN_EFFECT_ERROR):
                call()
        assert not hasattr(model, "veltora_effects_") and not hasattr(model, "main_effect_mean_")


@pytest.mark.parametrize("names, types", [(["x0"], None), (None, [N, C, C]), (["x0", "c", "z"], [N, C, N])])
def test_fit_refuses_names_or_types_of_wrong_length(acceptance, names, types):
    X, y = acceptance
    model = VelElasticNet("en", names, types)
    with pytest.raises(ValueError, match="entries but X has 2 columns"):
        model.fit(X, y)
    assert not hasattr(model, "n_features_in_") and not hasattr(model, "encoders_")


def test_refit_replaces_encoding(acceptance):
    X, y = acceptance
    model = VelElasticNet("en", ["x0", "c"], [N, C], alpha=1e-3).fit(X, y)
    X2 = X.copy()
    X2[:, 1] = np.where(X2[:, 1] == 3.0, 4.0, X2[:, 1]) + (np.arange(len(X2)) % 2) * 10
    model.fit(X2, y + 1)
    width = 1 + len(np.unique(X2[:, 1]))
    assert model.coef_.shape == (width,)
    assert len(model.feature_names_out_list_[1]) == width - 1
    assert model.intercept_ == pytest.approx(model.estimator.intercept_)


def _models(X, y):
    yc = (y > np.median(y)).astype(int)
    return [
        (VelElasticNet("en", ["x0", "c"], [N, C], alpha=1e-3).fit(X, y), y),
        (VelLogisticRegression("lr", ["x0", "c"], [N, C]).fit(X, yc), yc),
    ]


def test_pickle_round_trip(acceptance):
    X, y = acceptance
    for model, _ in _models(X, y):
        buf = io.BytesIO()
        joblib.dump(model, buf)
        buf.seek(0)
        again = joblib.load(buf)
        assert type(again) is type(model)
        np.testing.assert_array_equal(again.predict(X), model.predict(X))
        np.testing.assert_array_equal(again.coef_, model.coef_)


def test_sklearn_inspection_accepts_wrappers(acceptance):
    X, y = acceptance
    for model, target in _models(X, y):
        imp = permutation_importance(model, X, target, n_repeats=2, random_state=0)
        assert imp.importances_mean.shape == (2,) and imp.importances_mean[0] > 0
        pdp = partial_dependence(model, X, [0], grid_resolution=6)
        assert pdp["average"].shape == (1, 6)


def test_repeated_feature_names_are_refused():
    X = np.random.default_rng(0).normal(size=(30, 3))
    with pytest.raises(ValueError, match="feature_names must be unique"):
        VelElasticNet(feature_names=["a", "a", "b"]).fit(X, X[:, 0])


@pytest.mark.parametrize("fidx, error", [(7, IndexError), (-1, IndexError), (3, IndexError),
                                         (1.0, TypeError), ("a", TypeError), (10 ** 30, ValueError)])
def test_effect_of_a_column_outside_the_model_is_refused(fidx, error):
    X = np.random.default_rng(0).normal(size=(30, 3))
    model = VelElasticNet(alpha=0.01).fit(X, X[:, 0])
    with pytest.raises(error):
        model.predict_effect(fidx, X)
