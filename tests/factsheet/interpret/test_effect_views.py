"""The effect views of additive models: the functional-ANOVA interpretation of tree ensembles, the linear-model
interpretation and the three importance mixins, checked against effects, partial dependence and raw scores
computed by hand."""
import json
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import is_classifier
from sklearn.datasets import make_friedman1

from veltora.factsheet.interpret.fanova.base import InterpretFANOVA
from veltora.factsheet.interpret.fanova.global_fi import GlobalFeatureImportance
from veltora.factsheet.interpret.fanova.local_fi import LocalFeatureImportance
from veltora.factsheet.interpret.fanova.local_linear_fi import LocalLinearFeatureImportance
from veltora.factsheet.interpret.linear_model.base import InterpretLinearModel


def _table(df, n=None):
    from veltora.data.tablehold import Tablehold

    ds = Tablehold(name="Frame")
    ds.load_dataframe(df, target="y", random_state=0, **({} if n is None else n))
    return ds


def _linear(ds, cls, **kwargs):
    X, y, _ = ds.get_X_y_data(dataset="train")
    return ds, cls(feature_names=ds.feature_names, feature_types=ds.feature_types, **kwargs).fit(X, y)


@pytest.fixture(scope="module")
def linear_regression(regression):
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet

    return _linear(regression, VelElasticNet, name="EN", alpha=0.01)


@pytest.fixture(scope="module")
def linear_classifier(credit):
    from veltora.models.wrappers.builtin.linear_model import VelLogisticRegression

    return _linear(credit, VelLogisticRegression, name="GLM", max_iter=1000)


@pytest.fixture(scope="module")
def boosted_regression(regression):
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    X, y, _ = regression.get_X_y_data(dataset="train")
    return regression, VelXGBRegressor(name="XGB", n_estimators=60, max_depth=1, learning_rate=0.3, n_jobs=1).fit(X, y)


@pytest.fixture(scope="module")
def boosted_classifier(credit):
    from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier

    X, y, _ = credit.get_X_y_data(dataset="train")
    return credit, VelXGBClassifier(name="XGB1", n_estimators=40, max_depth=1, n_jobs=1).fit(X, y)


@pytest.fixture(params=["linear_regression", "linear_classifier", "boosted_regression", "boosted_classifier"])
def hosted(request):
    """(data set, model, interpretation) of each kind of additive host."""
    ds, model = request.getfixturevalue(request.param)
    return ds, model, model.interpret(ds)


def by_hand_linear(model, ds, X):
    """Each feature's centred effect on the rows of X from the coefficients and the training rows alone:
    coef x (x - training mean) for a number, coef_k - sum_j coef_j p_j for a category (p_j its training
    shares; the reference category's column is never set, so its coefficient counts as 0)."""
    Xtr = ds.get_X_y_data(dataset="train")[0]
    out, at = [], 0
    for j, (name, t) in enumerate(zip(ds.feature_names, ds.feature_types)):
        rec = model.veltora_effects_["main_effect"][name]
        coefs = np.asarray(rec["coefs"], dtype=float)
        if t == "categorical":
            cats = np.asarray(rec["categories"], dtype=float)
            c = coefs.copy()
            c[0] = 0.0
            shares = np.array([np.mean(Xtr[:, j] == k) for k in cats])
            centre = c @ shares
            eff = np.array([c[list(cats).index(v)] if v in cats else 0.0 for v in X[:, j]]) - centre
        else:
            eff = coefs[0] * (X[:, j] - Xtr[:, j].mean())
        out.append(eff)
        at += len(coefs)
    return np.array(out)


def raw_of(model, X):
    """Linear models: the decision function of a classifier, the prediction of a regressor."""
    return model.decision_function(X) if is_classifier(model) else model.predict(X)


# ---- linear, exact ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("fixture", ["linear_regression", "linear_classifier"])
def test_linear_effects_are_coefficients_times_centred_inputs(fixture, request):
    ds, model = request.getfixturevalue(fixture)
    it = model.interpret(ds)
    X = ds.get_X_y_data(dataset="test")[0]
    effects = by_hand_linear(model, ds, X)
    raw = raw_of(model, X)
    p = len(ds.feature_names)
    for i in (0, 7, len(X) - 1):
        r = it.run_local_ei(dataset="test", sample_index=i)
        assert list(r.table.columns) == ["Name", "Value", "Effect"]
        assert list(r.table["Name"]) == list(ds.feature_names) + ["Intercept", "Sum"]
        np.testing.assert_allclose(r.table["Effect"][:p], effects[:, i], rtol=0, atol=1e-10)
        np.testing.assert_allclose(r.table["Value"][:p], X[i], rtol=0, atol=0)
        icpt = model.intercept_[0] + model.main_effect_mean_.sum()
        assert r.table["Effect"][p] == pytest.approx(icpt, abs=1e-10)
        assert r.table["Effect"][p + 1] == pytest.approx(raw[i], abs=1e-10)
        assert r.value["scale"] == ("log-odds" if fixture == "linear_classifier" else "prediction")
    # Shares of the variances by hand; nothing left to interactions.
    ei = it.run_ei(dataset="test")
    var = effects.var(axis=1)
    np.testing.assert_allclose(ei.table["Importance"], var / var.sum(), rtol=1e-10, atol=1e-14)
    main = it.get_main_effects()
    train_var = by_hand_linear(model, ds, ds.get_X_y_data(dataset="train")[0]).var(axis=1)
    np.testing.assert_allclose(main.table["Variance"], train_var, rtol=1e-9, atol=1e-14)
    np.testing.assert_allclose(main.table["Share"], train_var / train_var.sum(), rtol=1e-9)
    inter = it.get_interactions().table.set_index("Effect")["Share"]
    assert abs(inter["Interactions"]) < 1e-12 and inter["Main effects"] == pytest.approx(1.0, abs=1e-12)


def test_linear_categorical_effect_by_category(linear_regression):
    ds, model = linear_regression
    r = model.interpret(ds).run_effects("cat", dataset="train")
    cats = sorted(set(ds.get_X_y_data(dataset="train")[0][:, ds.feature_names.index("cat")]))
    assert list(r.table["Value"]) == cats and list(r.table["Feature"]) == ["cat"] * len(cats)
    X = np.zeros((len(cats), len(ds.feature_names)))
    X[:, ds.feature_names.index("cat")] = cats
    want = by_hand_linear(model, ds, X)[ds.feature_names.index("cat")]
    np.testing.assert_allclose(r.table["Effect"], want, atol=1e-12)
    assert r.options["series"][0]["type"] == "bar"


@pytest.mark.parametrize("centered", [True, False])
def test_local_linear_fi_by_hand(linear_regression, centered):
    ds, model = linear_regression
    it = model.interpret(ds)
    X = ds.get_X_y_data(dataset="test")[0]
    r = it.run_local_linear_fi(dataset="test", sample_index=3, centered=centered)
    assert list(r.table.columns) == ["Name", "Value", "Importance", "Coefficient"]
    assert list(r.table["Name"]) == list(it.run_coef().table["Name"])
    np.testing.assert_allclose(r.table["Coefficient"], model.coef_)
    # A number is its own column; a category is one 0/1 indicator per category (the reference's always 0).
    blocks = []
    for j, (name, t) in enumerate(zip(ds.feature_names, ds.feature_types)):
        if t == "categorical":
            cats = model.veltora_effects_["main_effect"][name]["categories"]
            blocks += [((X[:, j] == c) & (k > 0)).astype(float) for k, c in enumerate(cats)]
        else:
            blocks.append(X[:, j])
    full = np.column_stack(blocks)
    shifted = full[3] - full.mean(axis=0) if centered else full[3]
    np.testing.assert_allclose(r.table["Value"], full[3])
    np.testing.assert_allclose(r.table["Importance"], model.coef_ * shifted, atol=1e-12)
    if centered:  # the categorical columns' contributions add up to the centred effect of the feature
        local = it.run_local_fi(dataset="test", sample_index=3, centered=True).table.set_index("Name")["Importance"]
        cat_rows = [k for k, n in enumerate(r.table["Name"]) if n.startswith("cat_")]
        assert r.table["Importance"][cat_rows].sum() == pytest.approx(local["cat"], abs=1e-10)


@pytest.mark.parametrize("offset", [0.0, 1e8])
def test_shares_keep_their_precision_far_from_zero(offset):
    """The raw score of a model whose target sits far from zero: its variance is taken around its own level,
    so what the effects leave of it stays at rounding size."""
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet

    rng = np.random.default_rng(5)
    df = pd.DataFrame({"a": rng.normal(size=400), "b": rng.uniform(size=400)})
    df["y"] = offset + 3 * df.a - df.b
    ds = _table(df, {"task_type": "regression"})
    ds, model = _linear(ds, VelElasticNet, name="EN", alpha=1e-4)
    inter = model.interpret(ds).get_interactions().table.set_index("Effect")["Share"]
    assert inter["Interactions"] < 1e-9 and inter["Main effects"] == pytest.approx(1.0, abs=1e-9)
    raw = model.predict(ds.get_X_y_data(dataset="train")[0])
    assert np.var(raw) > 1  # a real spread under the offset


# ---- the mixins against the effects --------------------------------------------------------------------------

def test_fi_is_ei(hosted):
    ds, model, it = hosted
    ei, fi = it.run_ei(dataset="test"), it.run_fi(dataset="test")
    assert (ei.key, fi.key) == ("interpret_ei", "interpret_fi")
    assert list(fi.table.columns) == ["Name", "Importance"]
    pd.testing.assert_frame_equal(ei.table, fi.table)
    assert fi.table["Importance"].sum() == pytest.approx(1.0)


@pytest.mark.parametrize("centered", [True, False])
@pytest.mark.parametrize("split, row", [("test", 0), ("train", 11), ("main", 5)])
def test_local_fi_against_local_ei(hosted, centered, split, row):
    ds, model, it = hosted
    ei = it.run_local_ei(dataset=split, sample_index=row).table
    fi = it.run_local_fi(dataset=split, sample_index=row, centered=centered)
    assert fi.inputs == {"centered": centered, "dataset": split, "sample_index": row}
    fi = fi.table
    p = len(ds.feature_names)
    assert list(fi["Name"]) == list(ei["Name"])
    if not centered:
        np.testing.assert_array_equal(fi["Importance"], ei["Effect"])
        return
    X = ds.get_X_y_data(dataset=split)[0]
    means = np.array([np.mean(model.predict_effect(j, X)) for j in range(p)])
    if isinstance(it, InterpretLinearModel):
        means -= model.main_effect_mean_
    np.testing.assert_allclose(fi["Importance"][:p], ei["Effect"][:p] - means, atol=1e-9)
    assert fi["Importance"][p] == pytest.approx(ei["Effect"][p] + means.sum(), abs=1e-9)
    assert fi["Importance"][p + 1] == pytest.approx(ei["Effect"][p + 1], abs=1e-9)


def test_hosts_and_mixins():
    for host in (InterpretFANOVA, InterpretLinearModel):
        assert issubclass(host, (GlobalFeatureImportance, LocalFeatureImportance, LocalLinearFeatureImportance))
        assert InterpretFANOVA.run_ei is not None and host.run_local_ei.__doc__ == InterpretFANOVA.run_local_ei.__doc__
    for mixin in (GlobalFeatureImportance, LocalFeatureImportance, LocalLinearFeatureImportance):
        assert "__init__" not in vars(mixin)
    assert "pairwise" not in InterpretFANOVA.get_interactions.__doc__


# ---- trees -------------------------------------------------------------------------------------------------

def test_depth_one_boosting_effects_are_partial_dependence(boosted_regression):
    ds, model = boosted_regression
    it = model.interpret(ds)
    Xtr = ds.get_X_y_data(dataset="train")[0]
    r = it.run_effects(["x1", "x2"], dataset="test", grid_size=25)
    assert set(r.options) == {"x1", "x2"} and all("chart_id" in o for o in r.options.values())
    for name in ("x1", "x2"):
        j = ds.feature_names.index(name)
        rows = r.table[r.table["Feature"] == name]
        Xte = ds.get_X_y_data(dataset="test")[0]
        np.testing.assert_allclose(rows["Value"], np.linspace(Xte[:, j].min(), Xte[:, j].max(), 25))
        pd_curve = []
        for v in rows["Value"]:
            Z = Xtr.copy()
            Z[:, j] = v
            pd_curve.append(model.predict(Z).mean())
        gap = np.asarray(rows["Effect"]) - np.array(pd_curve)
        np.testing.assert_allclose(gap, gap.mean(), atol=1e-5)
    inter = it.get_interactions().table.set_index("Effect")["Share"]
    assert inter["Interactions"] < 1e-8


def test_friedman_shares():
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    X, y = make_friedman1(n_samples=2000, noise=0.0, random_state=0)
    df = pd.DataFrame(X, columns=[f"x{j}" for j in range(10)]).assign(y=y)
    ds = _table(df)
    Xtr, ytr, _ = ds.get_X_y_data(dataset="train")
    model = VelXGBRegressor(max_depth=3, n_estimators=300, n_jobs=2).fit(Xtr, ytr)
    it = model.interpret(ds)
    share = it.get_main_effects().table.set_index("Name")["Share"]
    assert share.idxmax() == "x3"
    assert all(share[f"x{j}"] < 0.02 for j in range(5, 10))
    inter = it.get_interactions().table.set_index("Effect")["Share"]
    assert 0.03 < inter["Interactions"] < 0.12
    assert inter["Main effects"] == pytest.approx(1 - inter["Interactions"])


def test_depth_one_classifier_adds_up_to_its_log_odds(boosted_classifier):
    ds, model = boosted_classifier
    it = model.interpret(ds)
    X = ds.get_X_y_data(dataset="test")[0]
    p = model.predict_proba(X)[:, 1]
    for i in (0, 3, 50):
        r = it.run_local_ei(sample_index=i)
        assert r.value["scale"] == "log-odds"
        assert r.table["Effect"].iloc[-1] == pytest.approx(np.log(p[i] / (1 - p[i])), abs=1e-4)
        assert r.table["Effect"].iloc[-1] == pytest.approx(r.table["Effect"].iloc[:-1].sum(), abs=1e-12)


def test_constant_model_gives_zero_shares():
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    rng = np.random.default_rng(0)
    df = pd.DataFrame({"a": rng.normal(size=200), "b": rng.normal(size=200), "y": 3.0})
    ds = _table(df, {"task_type": "regression"})
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = VelXGBRegressor(n_estimators=5, n_jobs=1).fit(X, y)
    it = model.interpret(ds)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for r in (it.get_main_effects(), it.run_ei(), it.run_fi(), it.get_interactions()):
            values = r.table.select_dtypes("number").to_numpy()
            assert not np.isnan(values).any() and np.all(values == 0)
            json.dumps(r.options, allow_nan=False)


# ---- refusals ----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("call, error, words", [
    (lambda it: it.run_local_ei(sample_index=-1), IndexError, ["sample_index -1", "rows"]),
    (lambda it: it.run_local_fi(sample_index=10 ** 6), IndexError, ["sample_index 1000000"]),
    (lambda it: it.run_local_linear_fi(sample_index=-3), IndexError, ["sample_index -3"]),
    (lambda it: it.run_effects("x1", grid_size=1), ValueError, ["grid_size", "'x1', 'x2'"]),
    (lambda it: it.run_effects([]), ValueError, ["empty", "'x1'"]),
    (lambda it: it.run_effects(("x1", "nope")), ValueError, ["'nope'", "'x1', 'x2', 'x3', 'cat'"]),
    (lambda it: it.run_effects(3), ValueError, ["features", "'x1'"]),
])
def test_bad_arguments(linear_regression, call, error, words):
    ds, model = linear_regression
    with pytest.raises(error) as e:
        call(model.interpret(ds))
    for w in words:
        assert w in str(e.value)
    if error is IndexError:
        assert str(ds.get_X_y_data(dataset="test")[0].shape[0]) in str(e.value)


def test_local_linear_fi_needs_a_linear_host(boosted_regression, linear_regression):
    ds, model = boosted_regression
    with pytest.raises(ValueError, match="not linear"):
        model.interpret(ds).run_local_linear_fi()
    # The host class decides, not what the model carries.
    ds, linear = linear_regression
    with pytest.raises(ValueError, match="not linear"):
        InterpretFANOVA(model=linear, dataset=ds).run_local_linear_fi()


# ---- what the user sees ------------------------------------------------------------------------------------

def _views(ds, model):
    it = model.interpret(ds)
    out = [it.get_main_effects(), it.get_interactions(), it.run_effects("x2", grid_size=10),
           it.run_effects("cat"), it.run_ei(), it.run_fi(), it.run_local_ei(sample_index=2),
           it.run_local_fi(sample_index=2)]
    if isinstance(it, InterpretLinearModel):
        out.append(it.run_local_linear_fi(sample_index=2))
    return out


def test_results_are_complete_and_charts_draw(linear_regression, boosted_regression, browser):
    options = []
    for ds, model in (linear_regression, boosted_regression):
        for r in _views(ds, model):
            assert r.data == ds.name and r.model == model.name
            assert list(r.inputs) == sorted(r.inputs)
            assert "chart_id" in r.options
            json.dumps(r.options, allow_nan=False)
            options.append(r.options)
    browser.assert_draws(*options)


# ---- every library's ensemble read on the scale it predicts on ----------------------------------------------

def _stumps_frame(classification, gaps=False):
    """Few distinct values per feature and an additive target: stumps make an additive model, whose main
    effects add up to its raw score exactly (the grid of a partial-dependence read holds every value)."""
    rng = np.random.default_rng(11)
    n = 600
    df = pd.DataFrame({"a": rng.integers(0, 8, n).astype(float), "b": rng.integers(0, 5, n).astype(float),
                       "c": rng.integers(0, 3, n).astype(float)})
    score = df.a - 2 * df.b + 0.5 * df.c + rng.normal(scale=1.5, size=n)
    df["y"] = (score > score.median()).astype(int) if classification else score
    if gaps:
        df.loc[rng.choice(n, 40, replace=False), "b"] = np.nan
    return df


@pytest.fixture(scope="module")
def stumps_data():
    return {task: _table(_stumps_frame(task == "classification"), {"task_type": task})
            for task in ("regression", "classification")}


def _foreign(wrapper, estimator):
    """A library estimator the package has no wrapper for, wrapped as a user would: the generic wrapper with
    the tree-ensemble interpretation."""
    from veltora.models.wrappers.builtin.effectlayer import FANOVATreeInterpretBase

    cls = type("Wrapped" + type(estimator).__name__, (wrapper, FANOVATreeInterpretBase), {})
    return cls(name="wrapped", estimator=estimator)


def _sk(name, **kw):
    def make(task):
        from veltora.models.wrappers.builtin import gradientboosting, randomforest

        module = gradientboosting if name == "GradientBoosting" else randomforest
        kind = "Classifier" if task == "classification" else "Regressor"
        return getattr(module, f"Vel{name}{kind}")(name=name, random_state=0, **kw)
    return make


def _extra_trees(task):
    from sklearn.ensemble import ExtraTreesClassifier, ExtraTreesRegressor
    from veltora.models.wrappers.sklearn import VelSKLearnClassifier, VelSKLearnRegressor

    if task == "classification":
        return _foreign(VelSKLearnClassifier, ExtraTreesClassifier(n_estimators=12, max_depth=1, random_state=0))
    return _foreign(VelSKLearnRegressor, ExtraTreesRegressor(n_estimators=12, max_depth=1, random_state=0))


def _lib(module, stem, **kw):
    def make(task):
        import importlib

        kind = "Classifier" if task == "classification" else "Regressor"
        return getattr(importlib.import_module("veltora.models.wrappers.builtin." + module), stem + kind)(
            name=stem, **kw)
    return make


XGB = dict(max_depth=1, n_jobs=1)
LGBM = dict(num_leaves=2, verbose=-1, n_jobs=1, min_child_samples=5)
# id, model builder (task -> unfitted model), the scale a classifier's effects are on
ENSEMBLES = [
    ("sklearn-forest", _sk("RandomForest", n_estimators=12, max_depth=1), "probability"),
    ("sklearn-extra-trees", _extra_trees, "probability"),
    ("sklearn-boosting", _sk("GradientBoosting", n_estimators=30, max_depth=1), "log-odds"),
    ("xgboost-gbtree", _lib("xgboost", "VelXGB", n_estimators=30, **XGB), "log-odds"),
    ("xgboost-parallel-trees", _lib("xgboost", "VelXGB", n_estimators=8, num_parallel_tree=5, subsample=0.7,
                                    colsample_bynode=0.8, random_state=0, **XGB), "log-odds"),
    ("xgboost-rf", _lib("xgboost", "VelXGB", n_estimators=1, num_parallel_tree=20, learning_rate=1.0,
                        subsample=0.7, colsample_bynode=0.8, random_state=0, **XGB), "log-odds"),
    ("xgboost-dart", _lib("xgboost", "VelXGB", booster="dart", rate_drop=0.2, n_estimators=20, random_state=0,
                          **XGB), "log-odds"),
    ("lightgbm-gbdt", _lib("lightgbm", "VelLGBM", n_estimators=30, **LGBM), "log-odds"),
    ("lightgbm-rf", _lib("lightgbm", "VelLGBM", boosting_type="rf", n_estimators=50, bagging_freq=1,
                         bagging_fraction=0.7, **LGBM), "log-odds"),
    ("lightgbm-dart", _lib("lightgbm", "VelLGBM", boosting_type="dart", n_estimators=30, drop_rate=0.2, **LGBM),
     "log-odds"),
    ("lightgbm-goss", _lib("lightgbm", "VelLGBM", data_sample_strategy="goss", n_estimators=30, **LGBM), "log-odds"),
    ("catboost", _lib("catboost", "VelCatBoost", iterations=30, depth=1, verbose=False, allow_writing_files=False,
                      thread_count=1), "log-odds"),
]


def own_score(model, X, scale):
    """The model's own prediction on the scale a view names, from its public predict methods."""
    if scale == "prediction":
        return np.asarray(model.predict(X), dtype=float)
    p = np.asarray(model.predict_proba(X), dtype=float)[:, 1]
    return p if scale == "probability" else np.log(p / (1 - p))


@pytest.mark.parametrize("task", ["regression", "classification"])
@pytest.mark.parametrize("make, clf_scale", [e[1:] for e in ENSEMBLES], ids=[e[0] for e in ENSEMBLES])
def test_effects_add_up_to_the_prediction_in_every_averaging_mode(stumps_data, make, clf_scale, task):
    ds = stumps_data[task]
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = make(task).fit(X, y)
    it = model.interpret(ds)
    Xte = ds.get_X_y_data(dataset="test")[0]
    want_scale = "prediction" if task == "regression" else clf_scale
    own = own_score(model, Xte, want_scale)
    for i in (0, 5, 17, len(Xte) - 1):
        r = it.run_local_ei(dataset="test", sample_index=i)
        assert r.value["scale"] == want_scale
        assert r.table["Effect"].iloc[-1] == pytest.approx(own[i], rel=1e-5, abs=1e-5)
        assert r.table["Effect"].iloc[-1] == pytest.approx(r.table["Effect"].iloc[:-1].sum(), abs=1e-9)
    # The spread of the effects is the spread of the prediction: nothing is left to interactions.
    inter = it.get_interactions().table.set_index("Effect")["Share"]
    assert inter["Interactions"] < 1e-8


# ---- the scale each objective's raw score is on ------------------------------------------------------------

@pytest.fixture(scope="module")
def objective_data():
    """The stumps' features under four kinds of target: any number, a positive amount, a share in (0, 1) and a
    0/1 label."""
    df = _stumps_frame(False)
    score = (df.y - df.y.mean()) / df.y.std()
    targets = {"real": score, "positive": np.exp(0.5 * score), "share": 1 / (1 + np.exp(-score)),
               "label": (score > 0).astype(int)}
    return {kind: _table(df.assign(y=t), {"task_type": "classification" if kind == "label" else "regression"})
            for kind, t in targets.items()}


def _sk_lib(name, **kw):
    def make(task):
        from veltora.models.wrappers.builtin import gradientboosting

        return getattr(gradientboosting, name)(name=name, random_state=0, **kw)
    return make


def _logit(p):
    return np.log(p / (1 - p))


LOG = "log of the prediction"
LGBM_RF = dict(boosting_type="rf", n_estimators=40, bagging_freq=1, bagging_fraction=0.7, random_state=0)
CB = dict(iterations=20, depth=1, verbose=False, allow_writing_files=False, thread_count=1)


def _lgbm(**kw):
    return _lib("lightgbm", "VelLGBM", **{"n_estimators": 20, **LGBM, **kw})


def _xgb(**kw):
    return _lib("xgboost", "VelXGB", n_estimators=20, learning_rate=0.2, **XGB, **kw)


def _cb(**kw):
    return _lib("catboost", "VelCatBoost", **CB, **kw)


# id, target, model builder, the scale named, the link: the model's prediction (a classifier's probability of
# the second class) -> that scale (None: the prediction itself). Libraries resolve aliases to one name each.
OBJECTIVES = [
    ("lightgbm-mse", "real", _lgbm(objective="mse"), "prediction", None),
    ("lightgbm-l1", "real", _lgbm(objective="l1"), "prediction", None),
    ("lightgbm-huber", "real", _lgbm(objective="huber"), "prediction", None),
    ("lightgbm-quantile", "real", _lgbm(objective="quantile", alpha=0.3), "prediction", None),
    ("lightgbm-mape", "positive", _lgbm(objective="mape"), "prediction", None),
    ("lightgbm-poisson", "positive", _lgbm(objective="poisson"), LOG, np.log),
    ("lightgbm-gamma", "positive", _lgbm(objective="gamma"), LOG, np.log),
    ("lightgbm-tweedie", "positive", _lgbm(objective="tweedie", tweedie_variance_power=1.3), LOG, np.log),
    ("lightgbm-poisson-rf", "positive", _lgbm(objective="poisson", **LGBM_RF), LOG, np.log),
    ("lightgbm-xentropy", "share", _lgbm(objective="xentropy"), "log-odds", _logit),
    ("lightgbm-cross-entropy-rf", "share", _lgbm(objective="cross_entropy", **LGBM_RF), "log-odds", _logit),
    ("lightgbm-binary-sigmoid", "label", _lgbm(sigmoid=2.0), "log-odds", _logit),
    ("xgboost-squarederror", "real", _xgb(objective="reg:squarederror"), "prediction", None),
    ("xgboost-pseudohuber", "real", _xgb(objective="reg:pseudohubererror"), "prediction", None),
    ("xgboost-absoluteerror", "real", _xgb(objective="reg:absoluteerror"), "prediction", None),
    ("xgboost-quantile", "real", _xgb(objective="reg:quantileerror", quantile_alpha=0.3), "prediction", None),
    ("xgboost-poisson", "positive", _xgb(objective="count:poisson"), LOG, np.log),
    ("xgboost-gamma", "positive", _xgb(objective="reg:gamma"), LOG, np.log),
    ("xgboost-tweedie", "positive", _xgb(objective="reg:tweedie"), LOG, np.log),
    ("xgboost-logistic", "share", _xgb(objective="reg:logistic"), "log-odds", _logit),
    # A regressor's prediction under logitraw is its margin: the log-odds themselves.
    ("xgboost-logitraw", "share", _xgb(objective="binary:logitraw"), "log-odds", None),
    ("catboost-rmse", "real", _cb(loss_function="RMSE"), "prediction", None),
    ("catboost-mae", "real", _cb(loss_function="MAE"), "prediction", None),
    ("catboost-quantile", "real", _cb(loss_function="Quantile:alpha=0.3"), "prediction", None),
    ("catboost-huber", "real", _cb(loss_function="Huber:delta=1.0"), "prediction", None),
    ("catboost-poisson", "positive", _cb(loss_function="Poisson"), LOG, np.log),
    ("catboost-tweedie", "positive", _cb(loss_function="Tweedie:variance_power=1.5"), LOG, np.log),
    ("catboost-cross-entropy", "label", _cb(loss_function="CrossEntropy"), "log-odds", _logit),
    ("sklearn-huber", "real", _sk_lib("VelGradientBoostingRegressor", loss="huber", n_estimators=20, max_depth=1),
     "prediction", None),
    # The exponential loss's raw score is half the log-odds.
    ("sklearn-exponential", "label",
     _sk_lib("VelGradientBoostingClassifier", loss="exponential", n_estimators=20, max_depth=1), "log-odds", _logit),
]


@pytest.mark.parametrize("target, make, scale, link", [o[1:] for o in OBJECTIVES], ids=[o[0] for o in OBJECTIVES])
def test_effects_add_up_to_the_prediction_on_the_scale_the_objective_names(objective_data, target, make, scale,
                                                                          link):
    ds = objective_data[target]
    task = "classification" if target == "label" else "regression"
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = make(task).fit(X, y)
    it = model.interpret(ds)
    Xte = ds.get_X_y_data(dataset="test")[0]
    pred = np.asarray(model.predict_proba(Xte)[:, 1] if task == "classification" else model.predict(Xte), float)
    want = pred if link is None else link(pred)
    for i in (0, 5, 17, len(Xte) - 1):
        r = it.run_local_ei(dataset="test", sample_index=i)
        assert r.value["scale"] == scale
        assert r.table["Effect"].iloc[-1] == pytest.approx(want[i], rel=1e-6, abs=1e-6)
        assert r.table["Effect"].iloc[-1] == pytest.approx(r.table["Effect"].iloc[:-1].sum(), abs=1e-9)
    # Stumps: the effects are the whole raw score on that scale, nothing is left to interactions.
    inter = it.get_interactions()
    assert inter.value["scale"] == scale
    assert inter.table.set_index("Effect")["Share"]["Interactions"] < 1e-8


def test_every_view_names_the_log_scale(objective_data):
    ds = objective_data["positive"]
    X, y, _ = ds.get_X_y_data(dataset="train")
    it = _lgbm(objective="poisson")("regression").fit(X, y).interpret(ds)
    curve = it.run_effects("a", grid_size=5)
    assert curve.value["scale"] == LOG and curve.options["yAxis"][0]["name"] == "Effect (log of the prediction)"
    for r in (it.get_main_effects(), it.get_interactions(), it.run_ei(), it.run_fi(), it.run_local_ei(sample_index=0),
              it.run_local_fi(sample_index=0)):
        assert r.value["scale"] == LOG and "(log of the prediction" in r.options["title"]["text"]


@pytest.mark.parametrize("make, words", [
    (_lgbm(objective="cross_entropy_lambda"), ["model 'VelLGBM' (VelLGBMRegressor)", "objective 'cross_entropy_lambda'"]),
    (_lgbm(linear_tree=True), ["model 'VelLGBM' (VelLGBMRegressor)", "linear_tree=True"]),
], ids=["unknown-link", "linear-leaves"])
def test_refused_models_are_named_and_left_as_they_were(objective_data, make, words):
    ds = objective_data["share"]
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = make("regression").fit(X, y)
    with pytest.raises(ValueError) as e:
        model.interpret(ds)
    for w in words:
        assert w in str(e.value)
    assert not hasattr(model, "veltora_effects_") and not hasattr(model, "veltora_intercept_")


# ---- missing values ----------------------------------------------------------------------------------------

def _with_gaps_in_test(task, clean_ds, rows=25):
    """The data set of `clean_ds` with gaps in feature "b" on some of its test rows only (same split)."""
    df = _stumps_frame(task == "classification")
    test = np.asarray(clean_ds.test_idx)
    df.loc[df.index[test[:rows]], "b"] = np.nan
    ds = _table(df, {"task_type": task})
    assert np.array_equal(np.asarray(ds.test_idx), test)
    Xte = ds.get_X_y_data(dataset="test")[0]
    assert np.isnan(Xte[:, 1]).sum() == rows and not np.isnan(ds.get_X_y_data(dataset="train")[0]).any()
    return ds


def _takes_missing(model, X):
    try:
        model.predict(X)
        return True
    except ValueError:
        return False


@pytest.mark.parametrize("make", [e[1] for e in ENSEMBLES], ids=[e[0] for e in ENSEMBLES])
def test_a_tree_ensemble_routes_missing_values_itself(stumps_data, make):
    """Fitted on clean rows, read on a split with gaps: the effect at a gap is the model's, so the sum at such a
    row is its prediction and every share is a number. A model that refuses gaps is refused naming the feature."""
    ds = _with_gaps_in_test("regression", stumps_data["regression"])
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = make("regression").fit(X, y)
    it = model.interpret(ds)
    Xte = ds.get_X_y_data(dataset="test")[0]
    gaps = np.flatnonzero(np.isnan(Xte[:, 1]))
    if not _takes_missing(model, Xte):
        for view in (lambda: it.run_ei(), lambda: it.run_local_ei(sample_index=int(gaps[0])),
                     lambda: it.run_local_fi(sample_index=0)):
            with pytest.raises(ValueError, match=r"Feature 'b' has no effect at \d+ of .*'test'.*cannot take"):
                view()
        # Curves read each feature on its own grid of values: no gap there.
        assert np.isfinite(it.run_effects(["a", "b"], grid_size=5).table["Effect"]).all()
        return
    own = model.predict(Xte)
    for i in gaps[:3]:
        r = it.run_local_ei(sample_index=int(i))
        assert r.table["Effect"].iloc[-1] == pytest.approx(own[i], rel=1e-5, abs=1e-5)
    ei = it.run_ei().table.set_index("Name")["Importance"]
    assert np.isfinite(ei).all() and ei.sum() == pytest.approx(1.0) and ei["b"] > 0.05


def test_a_model_that_refuses_gaps_is_refused_at_its_training_rows(stumps_data):
    """Gaps in the training split: the effects cannot be centred over them."""
    from veltora.models.wrappers.builtin.gradientboosting import VelGradientBoostingRegressor

    df = _stumps_frame(False, gaps=True)
    ds = _table(df, {"task_type": "regression"})
    X, y, _ = ds.get_X_y_data(dataset="train")
    keep = ~np.isnan(X).any(axis=1)
    model = VelGradientBoostingRegressor(name="GB", n_estimators=5, max_depth=1).fit(X[keep], y[keep])
    with pytest.raises(ValueError, match=r"Feature 'b' has \d+ missing values in X.*GradientBoostingRegressor"):
        model.interpret(ds)
    assert not hasattr(model, "veltora_effects_")


def _clean_linear(ds, task):
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet, VelLogisticRegression

    X, y, _ = ds.get_X_y_data(dataset="train")
    keep = ~np.isnan(X).any(axis=1)
    cls = VelLogisticRegression if task == "classification" else VelElasticNet
    return cls(name="GLM", feature_names=ds.feature_names).fit(X[keep], y[keep])


@pytest.mark.parametrize("task", ["regression", "classification"])
def test_a_linear_model_refuses_gaps_by_feature(stumps_data, task):
    ds = _with_gaps_in_test(task, stumps_data[task])
    model = _clean_linear(ds, task)
    it = model.interpret(ds)
    views = [lambda: it.run_ei(), lambda: it.run_fi(), lambda: it.run_local_ei(sample_index=3),
             lambda: it.run_local_fi(sample_index=3), lambda: it.run_local_linear_fi(sample_index=3)]
    for view in views:
        with pytest.raises(ValueError, match=r"Feature 'b' has .*'test'.*'GLM'.*cannot take"):
            view()
    # The training rows have no gaps: what is read there stays a number, and the effect curve too.
    assert np.isfinite(it.get_main_effects().table["Share"]).all()
    curve = it.run_effects("b", grid_size=5).table["Effect"]
    assert np.isfinite(curve).all()
    # Gaps in the training rows are refused when the effects are read, before any is set.
    df = _stumps_frame(task == "classification", gaps=True)
    gappy = _table(df, {"task_type": task})
    fresh = _clean_linear(gappy, task)
    with pytest.raises(ValueError, match=r"Feature 'b' has missing or infinite values"):
        fresh.interpret(gappy)
    assert not hasattr(fresh, "veltora_effects_") and not hasattr(fresh, "main_effect_mean_")


@pytest.fixture(scope="module")
def gappy_glm():
    """Per feature: a GLM fitted on clean training rows of the stumps data ("c" categorical), read on a test split
    whose first 10 rows miss that feature."""
    from veltora.models.wrappers.builtin.linear_model import VelLogisticRegression

    out = {}
    for feature in ("b", "c"):
        df = _stumps_frame(True)
        kw = {"task_type": "classification", "feature_types": {"c": "categorical"}}
        test = np.asarray(_table(df, kw).test_idx)
        df.loc[df.index[test[:10]], feature] = np.nan
        ds = _table(df, kw)
        X, y, _ = ds.get_X_y_data(dataset="train")
        assert not np.isnan(X).any()
        model = VelLogisticRegression(name="GLM", feature_names=ds.feature_names, feature_types=ds.feature_types,
                                      max_iter=500).fit(X, y)
        out[feature] = (ds, model, model.interpret(ds))
    return out


@pytest.mark.parametrize("feature, centered, row, refused", [
    ("c", True, 0, None),     # a missing category encodes as none, which the model takes
    ("c", False, 0, None),
    ("c", True, 20, None),
    ("b", False, 20, None),   # only the requested row is read
    ("b", False, 0, r"Feature 'b' is missing or infinite at sample_index 0 of split 'test'.*'GLM'.*cannot take it"),
    ("b", True, 20, r"Feature 'b' has 10 missing or infinite values in split 'test'.*centered=False"),
])
def test_local_linear_fi_checks_the_rows_it_reads_by_what_the_model_takes(gappy_glm, feature, centered, row, refused):
    ds, model, it = gappy_glm[feature]
    if refused:
        with pytest.raises(ValueError, match=refused):
            it.run_local_linear_fi(sample_index=row, centered=centered)
        return
    r = it.run_local_linear_fi(sample_index=row, centered=centered)
    assert np.isfinite(r.table["Importance"]).all()
    if not centered:  # coefficient x value over the row's encoding, plus the intercept, is the model's own score
        Xte = ds.get_X_y_data(dataset="test")[0]
        want = model.decision_function(Xte[row:row + 1])[0]
        assert r.table["Importance"].sum() + model.intercept_[0] == pytest.approx(want, abs=1e-10)


@pytest.mark.parametrize("view", ["run_ei", "get_main_effects"])
def test_shares_refuse_a_variance_that_is_no_number(view, monkeypatch):
    """A variance that overflows has no share: the views say which feature instead of sharing out zeros."""
    rng = np.random.default_rng(1)
    df = pd.DataFrame({"a": rng.normal(size=300), "b": rng.normal(size=300) * 1e160, "c": rng.normal(size=300)})
    df["y"] = df.a + df.c
    ds = _table(df, {"task_type": "regression"})
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet

    X, y, _ = ds.get_X_y_data(dataset="train")
    model = VelElasticNet(name="EN", alpha=1e-3).fit(X, y)
    model.coef_ = np.array([1.0, 1.0, 1.0])
    with pytest.raises(ValueError, match=r"variance of 'b' is not a finite number"):
        getattr(model.interpret(ds), view)()


# ---- the model's features against the data set's -----------------------------------------------------------

@pytest.fixture(scope="module")
def wide_and_named(stumps_data):
    """A data set of four features, and models fitted on three (a, b, c) or on other names (p, q, r)."""
    from veltora.models.wrappers.builtin.catboost import VelCatBoostRegressor
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeRegressor
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    df = _stumps_frame(False)
    wide = _table(df.assign(d=1.0)[["a", "b", "c", "d", "y"]], {"task_type": "regression"})
    ds = stumps_data["regression"]
    X, y, _ = ds.get_X_y_data(dataset="train")
    renamed = pd.DataFrame(X, columns=["p", "q", "r"])
    return ds, wide, {
        "xgb": VelXGBRegressor(name="XGB", n_estimators=5, **XGB).fit(X, y),
        "linear": VelElasticNet(name="EN", alpha=0.01).fit(X, y),
        "xgb-named": VelXGBRegressor(name="XGB", n_estimators=5, **XGB).fit(renamed, y),
        "linear-named": VelElasticNet(name="EN", feature_names=["p", "q", "r"], alpha=0.01).fit(X, y),
        "tree": VelDecisionTreeRegressor(name="Tree", max_depth=2).fit(X, y),
        "catboost-named": VelCatBoostRegressor(name="CB", iterations=3, verbose=False, allow_writing_files=False,
                                               thread_count=1).fit(renamed, y),
    }


@pytest.mark.parametrize("key, on_wide, words", [
    ("xgb", True, ["expects 3 features", "gives 4", "'d'"]),
    ("linear", True, ["expects 3 features", "gives 4", "'d'"]),
    ("xgb-named", False, ["['p', 'q', 'r']", "['a', 'b', 'c']", "by position"]),
    ("linear-named", False, ["['p', 'q', 'r']", "['a', 'b', 'c']", "by position"]),
    ("tree", True, ["expects 3 features", "gives 4"]),
    ("catboost-named", False, ["['p', 'q', 'r']", "['a', 'b', 'c']", "by position"]),
])
def test_views_and_tests_refuse_other_features_at_their_start(wide_and_named, key, on_wide, words):
    from veltora.factsheet.quillbook import Quillbook

    ds, wide, models = wide_and_named
    data, model = (wide if on_wide else ds), models[key]
    before = dict(vars(model))
    calls = [lambda: model.interpret(data), lambda: Quillbook(data, model).interpret_ei(),
             lambda: Quillbook(data, model).diagnose_accuracy_table(), lambda: Quillbook(data, model).explain_pfi()]
    for call in calls:
        with pytest.raises(ValueError) as e:
            call()
        for w in words + [f"model '{model.name}'", f"data set '{data.name}'"]:
            assert w in str(e.value)
    assert vars(model).keys() == before.keys()  # nothing read into the model


@pytest.mark.parametrize("typed", [False, True])
def test_a_linear_model_built_without_names_is_read_under_the_data_set_names(regression, typed):
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet

    X, y, _ = regression.get_X_y_data(dataset="train")
    kwargs = {"feature_types": regression.feature_types} if typed else {}
    model = VelElasticNet(name="EN", alpha=0.01, **kwargs).fit(X, y)
    named = VelElasticNet(name="EN", alpha=0.01, feature_names=regression.feature_names, **kwargs).fit(X, y)
    it, want = model.interpret(regression), named.interpret(regression)
    coef = it.run_coef()
    pd.testing.assert_frame_equal(coef.table, want.run_coef().table)
    assert list(coef.table["Name"])[:3] == ["x1", "x2", "x3"]
    assert not any(str(n).startswith("X") for n in coef.table["Name"])
    pd.testing.assert_frame_equal(it.run_local_linear_fi(sample_index=2).table,
                                  want.run_local_linear_fi(sample_index=2).table)
    assert list(it.run_coef(features="x2").table["Name"]) == ["x2"]
    # The model's own names are left as it made them.
    assert model.feature_names_ == [f"X{j}" for j in range(4)]
