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
