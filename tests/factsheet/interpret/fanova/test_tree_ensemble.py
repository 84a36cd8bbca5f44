import numpy as np
import pytest
from sklearn.ensemble import (GradientBoostingClassifier, GradientBoostingRegressor, RandomForestClassifier,
                              RandomForestRegressor)
from sklearn.exceptions import NotFittedError
from sklearn.inspection import partial_dependence
from sklearn.tree import DecisionTreeRegressor

from veltora.factsheet.interpret.fanova.tree_ensemble import InterpretEnsembleTree

catboost = pytest.importorskip("catboost")
lightgbm = pytest.importorskip("lightgbm")
xgboost = pytest.importorskip("xgboost")

CB = dict(verbose=False, allow_writing_files=False, thread_count=1)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(1)
    X = rng.uniform(-1, 1, size=(500, 3))
    y = X[:, 0] + 2 * X[:, 1]
    return X, y, (y + 0.3 * rng.normal(size=len(y)) > 0).astype(int)


def raw_score(model, X):
    if isinstance(model, xgboost.XGBModel):
        return model.predict(X, output_margin=True)
    if isinstance(model, lightgbm.LGBMModel):
        return model.predict(X, raw_score=True)
    if isinstance(model, catboost.CatBoost):
        return model.predict(X, prediction_type="RawFormulaVal")
    if isinstance(model, GradientBoostingClassifier):
        return model.decision_function(X)
    if isinstance(model, RandomForestClassifier):
        return model.predict_proba(X)[:, 1]
    return model.predict(X)


def rebuilt(it, X):
    return it.intercept_ + sum(it._predict_effect(j, X) for j in range(X.shape[1]))


MODELS = {
    "rf": lambda: RandomForestRegressor(20, max_depth=5, random_state=0),
    "gb": lambda: GradientBoostingRegressor(n_estimators=40, max_depth=3, random_state=0),
    "xgb": lambda: xgboost.XGBRegressor(n_estimators=40, max_depth=3, n_jobs=1),
    "lgbm": lambda: lightgbm.LGBMRegressor(n_estimators=40, num_leaves=8, verbose=-1, n_jobs=1),
    "cb": lambda: catboost.CatBoostRegressor(iterations=40, depth=3, **CB),
    "cb-depthwise": lambda: catboost.CatBoostRegressor(iterations=20, depth=3, grow_policy="Depthwise", **CB),
    "rf-clf": lambda: RandomForestClassifier(20, max_depth=4, random_state=0),
    "gb-clf": lambda: GradientBoostingClassifier(n_estimators=20, max_depth=2, random_state=0),
    "xgb-clf": lambda: xgboost.XGBClassifier(n_estimators=20, max_depth=2, n_jobs=1),
    "lgbm-clf": lambda: lightgbm.LGBMClassifier(n_estimators=20, num_leaves=4, verbose=-1, n_jobs=1),
    "cb-clf": lambda: catboost.CatBoostClassifier(iterations=20, depth=2, **CB),
}


@pytest.mark.parametrize("key", list(MODELS))
def test_structure_read_from_every_library(key, data):
    X, y, yc = data
    model = MODELS[key]().fit(X, yc if key.endswith("clf") else y)
    it = InterpretEnsembleTree(model, purification=True, feature_names=["a", "b", "c"],
                               feature_types=["numerical"] * 3)
    assert it.fit(X) is it
    # The trees were read exactly: they reproduced the library's raw scores before being used.
    assert it.structural_
    main = it.effects_["main_effect"]
    assert list(main) == ["a", "b", "c"]
    for j, rec in enumerate(main.values()):
        assert rec["fidx"] == [j] and rec["type"] == "numerical"
        assert len(rec["values"]) == len(rec["edges"]) + 1
        assert np.all(np.diff(rec["edges"]) > 0)
        assert abs(it._predict_effect(j, X).mean()) < 1e-10  # purified: mean zero over X
    raw = raw_score(model, X)
    np.testing.assert_allclose(np.mean(rebuilt(it, X)), np.mean(raw), atol=0.02 * np.std(raw))
    if not key.endswith("clf"):
        assert np.var(raw - rebuilt(it, X)) < 0.03 * np.var(raw)


@pytest.mark.parametrize("make", [
    lambda: GradientBoostingRegressor(n_estimators=30, max_depth=3, random_state=0),
    lambda: RandomForestRegressor(10, max_depth=4, random_state=0),
    lambda: DecisionTreeRegressor(max_depth=4, random_state=0),
], ids=["gb", "rf", "tree"])
def test_effects_match_recursion_partial_dependence(make, data):
    # scikit-learn's recursion method is the same weighting by node samples, computed per grid point.
    X, _, _ = data
    y = X[:, 0] * X[:, 1] + np.sin(3 * X[:, 2])  # with an interaction
    model = make().fit(X, y)
    it = InterpretEnsembleTree(model).fit(X)
    for j in range(3):
        pd = partial_dependence(model, X, [j], method="recursion", grid_resolution=25)
        grid = pd["grid_values"][0]
        ref = pd["average"][0]
        Xg = np.zeros((len(grid), 3))
        Xg[:, j] = grid
        mine = it._predict_effect(j, Xg)
        np.testing.assert_allclose(mine - mine.mean(), ref - ref.mean(), atol=1e-6)


def test_predict_effect_matches_interval_lookup(data):
    X, y, _ = data
    model = lightgbm.LGBMRegressor(n_estimators=30, verbose=-1, n_jobs=1).fit(X, y)
    it = InterpretEnsembleTree(model).fit(X)
    rec = it.effects_["main_effect"]["X1"]
    Xq = np.vstack([X, np.column_stack([rec["edges"]] * 3)])  # exactly on the thresholds too
    expected = rec["values"][np.searchsorted(rec["edges"], Xq[:, 1], side="left")]
    np.testing.assert_array_equal(it._predict_effect(1, Xq), expected)
    np.testing.assert_array_equal(it._predict_effect("X1", Xq), expected)


def test_effects_do_not_depend_on_x_beyond_centring(data):
    X, y, _ = data
    model = xgboost.XGBRegressor(n_estimators=30, max_depth=3, n_jobs=1).fit(X, y)
    a = InterpretEnsembleTree(model).fit(X)
    b = InterpretEnsembleTree(model).fit(X[:50] * 0.5)
    for name in a.effects_["main_effect"]:
        va, vb = a.effects_["main_effect"][name]["values"], b.effects_["main_effect"][name]["values"]
        np.testing.assert_allclose(va - vb, (va - vb)[0], atol=1e-10)
    # Both decompositions describe the same model: the intercepts absorb the shifts.
    np.testing.assert_allclose(rebuilt(a, X), rebuilt(b, X), atol=1e-9)


def test_without_purification_same_model_uncentred(data):
    X, y, _ = data
    model = GradientBoostingRegressor(n_estimators=30, max_depth=2, random_state=0).fit(X, y)
    pure = InterpretEnsembleTree(model).fit(X)
    raw = InterpretEnsembleTree(model, purification=False).fit(X)
    np.testing.assert_allclose(rebuilt(pure, X), rebuilt(raw, X), atol=1e-9)
    assert abs(raw._predict_effect(0, X).mean()) > 1e-6


@pytest.mark.parametrize("depth", [1, 2, 3])
def test_importance_is_the_effects_variance_over_x(data, depth):
    """Each effect's variance over the rows of X (two passes): numpy's, and exactly 0 for a feature whose rows all
    fall in one of its intervals (its effect, uncentred, a constant away from zero)."""
    X, y, _ = data
    model = GradientBoostingRegressor(n_estimators=30, max_depth=depth, random_state=0).fit(X, y + 3 * X[:, 2])
    Xc = X.copy()
    Xc[:, 2] = 0.7
    it = InterpretEnsembleTree(model, purification=False).fit(Xc)
    for j, rec in enumerate(it.effects_["main_effect"].values()):
        assert rec["importance"] == pytest.approx(np.var(it._predict_effect(j, Xc)), rel=1e-9)
    constant = it._predict_effect(2, Xc)
    assert np.all(constant == constant[0]) and constant[0] != 0
    assert it.effects_["main_effect"]["X2"]["importance"] == 0.0


def test_missing_values_follow_the_trees(data):
    X, y, _ = data
    Xn = X.copy()
    Xn[::5, 0] = np.nan
    model = xgboost.XGBRegressor(n_estimators=30, max_depth=3, n_jobs=1).fit(Xn, y)
    it = InterpretEnsembleTree(model).fit(Xn)
    assert it.structural_
    rec = it.effects_["main_effect"]["X0"]
    np.testing.assert_allclose(it._predict_effect(0, Xn)[::5], rec["missing"])
    raw = raw_score(model, Xn)
    assert np.var(raw - rebuilt(it, Xn)) < 0.05 * np.var(raw)


def test_categorical_splits_fall_back_to_grid(data):
    X, _, _ = data
    Xc = X.copy()
    Xc[:, 2] = np.arange(len(X)) % 4
    y = Xc[:, 0] + np.array([0.0, 1.0, -1.0, 2.0])[Xc[:, 2].astype(int)]
    model = lightgbm.LGBMRegressor(n_estimators=40, verbose=-1, n_jobs=1).fit(Xc, y, categorical_feature=[2])
    it = InterpretEnsembleTree(model).fit(Xc)
    assert not it.structural_
    raw = raw_score(model, Xc)
    assert np.var(raw - rebuilt(it, Xc)) < 0.03 * np.var(raw)
    values = it.effects_["main_effect"]["X2"]["values"]
    np.testing.assert_allclose(values - values[0], [0.0, 1.0, -1.0, 2.0], atol=0.15)

    # Missing values in X get their own effect on the grid path too, so the centring stays finite.
    Xc[::9, 0] = np.nan
    it = InterpretEnsembleTree(model).fit(Xc)
    assert not it.structural_ and np.isfinite(it.intercept_)
    np.testing.assert_allclose(it._predict_effect(0, Xc)[::9], it.effects_["main_effect"]["X0"]["missing"])
    assert abs(it._predict_effect(0, Xc).mean()) < 1e-10


def test_names_and_types_default_and_must_fit_x(data):
    X, y, _ = data
    model = RandomForestRegressor(5, max_depth=3, random_state=0).fit(X, y)
    it = InterpretEnsembleTree(model).fit(X)
    assert list(it.effects_["main_effect"]) == ["X0", "X1", "X2"]
    assert {r["type"] for r in it.effects_["main_effect"].values()} == {"numerical"}
    with pytest.raises(ValueError, match="one entry per column"):
        InterpretEnsembleTree(model, feature_names=["a", "b"]).fit(X)
    with pytest.raises(ValueError, match="one entry per column"):
        InterpretEnsembleTree(model, feature_types=["numerical"] * 4).fit(X)
    with pytest.raises(ValueError, match="unique"):
        InterpretEnsembleTree(model, feature_names=["a", "a", "b"]).fit(X)


@pytest.mark.parametrize("model, X, error, match", [
    (GradientBoostingRegressor(), np.zeros((3, 2)), NotFittedError, "not fitted"),
    (xgboost.XGBRegressor(), np.zeros((3, 2)), NotFittedError, "not fitted"),
    (catboost.CatBoostRegressor(**CB), np.zeros((3, 2)), NotFittedError, "not fitted"),
    (None, np.zeros((0, 3)), ValueError, "no rows"),
    (None, np.zeros(3), ValueError, "two-dimensional"),
    (None, np.zeros((4, 1)), ValueError, "fewer than the model was fitted on"),
], ids=["gb", "xgb", "cb", "empty", "1d", "narrow"])
def test_fit_errors(model, X, error, match, data):
    if model is None:
        Xf, y, _ = data
        model = RandomForestRegressor(3, max_depth=3, random_state=0).fit(Xf, y)
    with pytest.raises(error, match=match):
        InterpretEnsembleTree(model).fit(X)


@pytest.mark.parametrize("make, classes", [
    (lambda: RandomForestClassifier(5, max_depth=2, random_state=0), 3),
    (lambda: xgboost.XGBClassifier(n_estimators=3, n_jobs=1), 3),
    (lambda: lightgbm.LGBMClassifier(n_estimators=3, verbose=-1, n_jobs=1), 3),
    (lambda: lightgbm.LGBMClassifier(objective="multiclassova", n_estimators=3, verbose=-1, n_jobs=1), 3),
    (lambda: catboost.CatBoostClassifier(iterations=3, **CB), 3),
    # A multiclass objective on two classes still has one output per class.
    (lambda: catboost.CatBoostClassifier(loss_function="MultiClass", iterations=3, **CB), 2),
], ids=["rf", "xgb", "lgbm", "lgbm-ova", "cb", "cb-two-classes"])
def test_multiclass_is_refused(make, classes, data):
    X, _, _ = data
    model = make().fit(X, np.arange(len(X)) % classes)
    with pytest.raises(ValueError, match="single-output regressor or a binary classifier"):
        InterpretEnsembleTree(model).fit(X)


def _custom(y, pred):
    return pred - y, np.ones_like(y)


# Objectives whose prediction is no known function of the raw score (or not one the trees' sum can be read on).
@pytest.mark.parametrize("make, target, words", [
    (lambda: lightgbm.LGBMRegressor(objective="cross_entropy_lambda", n_estimators=3, verbose=-1), "share",
     ["LGBMRegressor", "'cross_entropy_lambda'", "no known link"]),
    (lambda: lightgbm.LGBMRegressor(reg_sqrt=True, n_estimators=3, verbose=-1), "real", ["'regression sqrt'"]),
    (lambda: lightgbm.LGBMRegressor(objective=_custom, n_estimators=3, verbose=-1), "real", ["custom function"]),
    (lambda: lightgbm.LGBMClassifier(objective="regression", n_estimators=3, verbose=-1), "label",
     ["LGBMClassifier", "'regression'", "not a logistic one"]),
    (lambda: xgboost.XGBRegressor(objective="survival:cox", n_estimators=3, n_jobs=1), "positive",
     ["XGBRegressor", "'survival:cox'"]),
    (lambda: xgboost.XGBClassifier(objective="binary:hinge", n_estimators=3, n_jobs=1), "label", ["'binary:hinge'"]),
    (lambda: xgboost.XGBRegressor(objective=_custom, n_estimators=3, n_jobs=1), "real", ["custom function"]),
    (lambda: catboost.CatBoostRegressor(loss_function="LogLinQuantile", iterations=3, **CB), "positive",
     ["CatBoostRegressor", "'LogLinQuantile'"]),
    (lambda: catboost.CatBoostRegressor(loss_function="Cox", iterations=3, **CB), "positive", ["'Cox'"]),
], ids=["lgbm-xentlambda", "lgbm-sqrt", "lgbm-custom", "lgbm-clf-regression", "xgb-cox", "xgb-hinge",
        "xgb-custom", "cb-loglinquantile", "cb-cox"])
def test_an_unknown_link_is_refused_by_name(make, target, words, data):
    X, y, yc = data
    y = {"real": y, "positive": np.exp(y / 3), "share": 1 / (1 + np.exp(-y)), "label": yc}[target]
    model = make().fit(X, y)
    it = InterpretEnsembleTree(model)
    with pytest.raises(ValueError, match="cannot be named on a scale") as e:
        it.fit(X)
    for w in words:
        assert w in str(e.value)
    assert not hasattr(it, "effects_")


def test_linear_leaves_are_refused(data):
    """Leaves that are linear models: a split decomposition would miss what varies inside a leaf."""
    X, y, _ = data
    model = lightgbm.LGBMRegressor(linear_tree=True, n_estimators=10, verbose=-1, n_jobs=1).fit(X, y)
    with pytest.raises(ValueError, match="LGBMRegressor.*linear_tree=True.*leaves are linear models"):
        InterpretEnsembleTree(model).fit(X)


def test_predict_effect_errors(data):
    X, y, _ = data
    model = RandomForestRegressor(3, max_depth=2, random_state=0).fit(X, y)
    with pytest.raises(NotFittedError):
        InterpretEnsembleTree(model)._predict_effect(0, X)
    it = InterpretEnsembleTree(model).fit(X)
    with pytest.raises(IndexError):
        it._predict_effect(7, X)
    with pytest.raises(KeyError):
        it._predict_effect("nope", X)
    with pytest.raises(ValueError, match="no column"):
        it._predict_effect(2, X[:, :2])


@pytest.mark.parametrize("stored, fidx, error", [
    (-(1 << 40), "X1", ValueError),   # an edited record pointing before the first column
    (3, "X1", ValueError),            # ... or past the last one
    (1 << 70, "X1", ValueError),      # ... or beyond any integer the kernel takes
    ("one", "X1", TypeError),
    (1, 1.5, TypeError),
    (1, 10 ** 30, ValueError),
    (1, 7, IndexError),
])
def test_effect_positions_are_checked_on_both_sides(data, stored, fidx, error):
    X, y, _ = data
    it = InterpretEnsembleTree(GradientBoostingRegressor(n_estimators=5, random_state=0).fit(X, y)).fit(X)
    it.effects_["main_effect"]["X1"]["fidx"] = [stored]
    with pytest.raises(error):
        it._predict_effect(fidx, X)


def test_complex_inputs_are_refused(data):
    X, y, _ = data
    it = InterpretEnsembleTree(GradientBoostingRegressor(n_estimators=5, random_state=0).fit(X, y)).fit(X)
    with pytest.raises(TypeError, match="complex"):
        it._predict_effect(0, X + 1j)
