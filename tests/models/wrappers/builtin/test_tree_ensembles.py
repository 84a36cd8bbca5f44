"""The ten tree-ensemble wrappers (modules randomforest, gradientboosting, xgboost, lightgbm, catboost)."""
import importlib
import io
import subprocess
import sys

import joblib
import numpy as np
import pandas as pd
import pytest
from sklearn.inspection import partial_dependence, permutation_importance

from veltora.factsheet.interpret.fanova.base import InterpretFANOVA
from veltora.models.wrappers.builtin.effectlayer import FANOVATreeInterpretBase
from veltora.models.wrappers.sklearn import VelSKLearnClassifier, VelSKLearnRegressor

PKG = "veltora.models.wrappers.builtin."

# module, wrapper, library module, estimator class, own documentation, small-ensemble keywords
WRAPPERS = [
    ("randomforest", "VelRandomForestRegressor", "sklearn.ensemble", "RandomForestRegressor",
     "For wrapping sklearn's RandomForestRegressor\n\t", dict(n_estimators=15, max_depth=5, random_state=0)),
    ("randomforest", "VelRandomForestClassifier", "sklearn.ensemble", "RandomForestClassifier",
     "For wrapping sklearn's RandomForestClassifier\n\t", dict(n_estimators=15, max_depth=5, random_state=0)),
    ("gradientboosting", "VelGradientBoostingRegressor", "sklearn.ensemble", "GradientBoostingRegressor",
     "For wrapping sklearn's GradientBoostingRegressor\n\t", dict(n_estimators=40, max_depth=2, random_state=0)),
    ("gradientboosting", "VelGradientBoostingClassifier", "sklearn.ensemble", "GradientBoostingClassifier",
     "For wrapping sklearn's GradientBoostingClassifier\n\t", dict(n_estimators=20, max_depth=2, random_state=0)),
    ("xgboost", "VelXGBRegressor", "xgboost", "XGBRegressor",
     "For wrapping XGBoost Regressor\n\t", dict(n_estimators=40, max_depth=2, n_jobs=1)),
    ("xgboost", "VelXGBClassifier", "xgboost", "XGBClassifier",
     "For wrapping XGBoost Classifier\n\t", dict(n_estimators=20, max_depth=2, n_jobs=1)),
    ("lightgbm", "VelLGBMRegressor", "lightgbm", "LGBMRegressor",
     "For wrapping LGBM Regressor\n\t", dict(n_estimators=40, num_leaves=4, verbose=-1, n_jobs=1)),
    ("lightgbm", "VelLGBMClassifier", "lightgbm", "LGBMClassifier",
     "For wrapping LGBM Classifier\n\t", dict(n_estimators=20, num_leaves=4, verbose=-1, n_jobs=1)),
    ("catboost", "VelCatBoostRegressor", "catboost", "CatBoostRegressor",
     None, dict(iterations=40, depth=2, verbose=False, allow_writing_files=False, thread_count=1)),
    ("catboost", "VelCatBoostClassifier", "catboost", "CatBoostClassifier",
     None, dict(iterations=20, depth=2, verbose=False, allow_writing_files=False, thread_count=1)),
]
IDS = [w[1] for w in WRAPPERS]
REGRESSORS = [w for w in WRAPPERS if "Regressor" in w[1]]


def load(module, wrapper, lib, est):
    return getattr(importlib.import_module(PKG + module), wrapper), getattr(importlib.import_module(lib), est)


def fitted(entry, X, y):
    cls, _ = load(*entry[:4])
    target = (y > 0).astype(int) if "Classifier" in entry[1] else y
    return cls("m", **entry[5]).fit(X, target)


def outcome(fn):
    """('ok', value) or ('err', type, message) of a call."""
    try:
        return ("ok", fn())
    except Exception as exc:  # noqa: BLE001 - compared as a whole
        return ("err", type(exc), str(exc))


@pytest.mark.parametrize("entry", WRAPPERS, ids=IDS)
def test_class_shape_and_documentation(entry):
    module, wrapper, lib, est, _, _ = entry
    cls, est_cls = load(module, wrapper, lib, est)
    base = VelSKLearnClassifier if "Classifier" in wrapper else VelSKLearnRegressor
    assert cls.__bases__ == (base, FANOVATreeInterpretBase)
    assert cls.__doc__ == est_cls.__doc__
    assert cls.__module__ == PKG + module and cls.__name__ == wrapper
    assert "__init__" in vars(cls) and not {"fit", "predict", "interpret", "extract_model_info"} & set(vars(cls))
    # The mixin's interpretation is reached, not hidden by the generic base.
    assert cls.interpret is FANOVATreeInterpretBase.interpret
    assert cls.extract_model_info is FANOVATreeInterpretBase.extract_model_info


@pytest.mark.filterwarnings("ignore:Pass `objective` as keyword args")
@pytest.mark.parametrize("entry", WRAPPERS, ids=IDS)
def test_constructor_splits_arguments(entry):
    cls, est_cls = load(*entry[:4])
    plain = cls()
    assert plain.name is None and type(plain.estimator) is est_cls
    assert plain.estimator.get_params() == est_cls().get_params()
    a, b = cls("a"), cls("a")
    assert a.name == "a" and a.estimator is not b.estimator

    # A positional value after the name is the estimator's first positional argument, or the library's
    # own refusal of it; the same holds for a keyword the library does not know, and for `estimator`.
    for args, kwargs in [((20,), {"max_depth": 3}), ((), {"not_a_parameter": 1}), ((), {"estimator": None})]:
        direct = outcome(lambda: est_cls(*args, **kwargs))
        wrapped = outcome(lambda: cls("m", *args, **kwargs))
        if direct[0] == "err":
            assert wrapped == direct
        else:
            assert wrapped[0] == "ok"
            assert wrapped[1].estimator.get_params() == direct[1].get_params()
            assert wrapped[1].name == "m"


def test_package_exposes_xgb_regressor_lazily():
    import veltora.models
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    assert veltora.models.VelXGBRegressor is VelXGBRegressor


def test_random_forest_positional_trees():
    from veltora.models.wrappers.builtin.randomforest import VelRandomForestRegressor

    model = VelRandomForestRegressor("rf", 20, max_depth=3)
    assert model.name == "rf"
    assert model.estimator.n_estimators == 20 and model.estimator.max_depth == 3


class Text(str):
    pass


@pytest.mark.parametrize("entry", WRAPPERS, ids=IDS)
def test_constructor_name_errors(entry):
    cls, _ = load(*entry[:4])
    with pytest.raises(TypeError, match=r"^Argument 'name' has incorrect type \(expected str, got int\)$"):
        cls(100)
    with pytest.raises(TypeError, match=r"expected str, got Text"):
        cls(Text("m"))
    with pytest.raises(TypeError, match=r"^__init__\(\) got multiple values for (keyword )?argument 'name'$"):
        cls("a", name="b")


@pytest.mark.parametrize("entry", WRAPPERS, ids=IDS)
def test_fit_predict_interpret_pickle(entry, additive_data, tiny_dataset):
    X, y = additive_data
    model = fitted(entry, X, y)
    assert model.predict(X).shape == (len(X),)
    if "Classifier" in entry[1]:
        proba = model.predict_proba(X)
        assert proba.shape == (len(X), 2)
        np.testing.assert_allclose(proba.sum(axis=1), 1.0)
        np.testing.assert_array_equal(model.classes_, [0, 1])

    assert not hasattr(model, "veltora_effects_")
    first = model.interpret(tiny_dataset)
    effects, intercept, predict_effect = model.veltora_effects_, model.veltora_intercept_, model.predict_effect
    assert type(first) is InterpretFANOVA and first.model is model and first.dataset is tiny_dataset
    assert list(effects["main_effect"]) == ["x0", "x1", "x2"]
    train = tiny_dataset.train_x
    for j, name in enumerate(["x0", "x1", "x2"]):
        values = predict_effect(j, train)
        assert values.shape == (len(train),)
        assert abs(values.mean()) < 1e-9  # purified over the training split
    second = model.interpret(tiny_dataset)
    assert second is not first
    assert model.veltora_effects_ is not effects and model.predict_effect != predict_effect
    assert isinstance(intercept, float)

    buf = io.BytesIO()
    joblib.dump(model, buf)
    buf.seek(0)
    again = joblib.load(buf)
    assert type(again) is type(model) and again.name == "m"
    np.testing.assert_allclose(again.predict(X), model.predict(X))
    np.testing.assert_allclose(again.predict_effect(1, X), model.predict_effect(1, X))


@pytest.mark.parametrize("entry", REGRESSORS, ids=[w[1] for w in REGRESSORS])
def test_main_effects_reconstruct_additive_model(entry, additive_data):
    X, y = additive_data
    model = fitted(entry, X, y)
    model.extract_model_info(X, ["x0", "x1", "x2"], ["numerical"] * 3)
    rebuilt = model.veltora_intercept_ + sum(model.predict_effect(j, X) for j in range(3))
    pred = model.predict(X)
    assert np.var(pred - rebuilt) < 0.03 * np.var(pred)
    assert abs(np.mean(pred - rebuilt)) < 0.03 * np.std(pred)
    # The idle feature carries (almost) nothing; x1 carries about twice the spread of x0.
    importance = {k: v["importance"] for k, v in model.veltora_effects_["main_effect"].items()}
    assert importance["x2"] < 0.02 * importance["x1"]
    assert 2.5 < importance["x1"] / importance["x0"] < 6.0


@pytest.mark.parametrize("entry", WRAPPERS, ids=IDS)
def test_sklearn_inspection_accepts_wrapper(entry, additive_data):
    X, y = additive_data
    model = fitted(entry, X, y)
    target = (y > 0).astype(int) if "Classifier" in entry[1] else y
    result = permutation_importance(model, X, target, n_repeats=2, random_state=0)
    assert result.importances_mean.shape == (3,)
    assert result.importances_mean[1] > result.importances_mean[2]
    pd_result = partial_dependence(model, X, [1], grid_resolution=8)
    assert pd_result["average"].shape[-1] == 8


def test_missing_library_fails_only_its_module():
    code = (
        "import sys\n"
        "sys.modules['lightgbm'] = None\n"
        "try:\n"
        "    import veltora.models.wrappers.builtin.lightgbm\n"
        "except ImportError:\n"
        "    print('refused')\n"
        "import veltora.models.wrappers.builtin.randomforest as rf\n"
        "print(rf.VelRandomForestRegressor.__name__)\n"
        "print('veltora.models.wrappers.builtin.lightgbm' in sys.modules)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    assert out == ["refused", "VelRandomForestRegressor", "False"]


# ---- class labels as given ------------------------------------------------------------------------------------
# Every classifier wrapper, fitted on labels as a data set gives them: classes_ are the labels, predict gives
# labels, and predict_proba's columns follow classes_ (XGBoost once refused anything but 0..k-1).
CLASSIFIERS = [(w[0], w[1], w[5]) for w in WRAPPERS if "Classifier" in w[1]] + [
    ("decision_tree", "VelDecisionTreeClassifier", dict(max_depth=4, random_state=0)),
    ("linear_model", "VelLogisticRegression", {}),
]
LABELS = {
    "text": lambda hit: np.where(hit, "yes", "no"),
    "categorical": lambda hit: pd.Series(pd.Categorical(np.where(hit, "yes", "no"))),
    "numeric": lambda hit: np.where(hit, 7, 3),
    "codes": lambda hit: hit.astype(int),
}


@pytest.mark.parametrize("labels", sorted(LABELS))
@pytest.mark.parametrize("entry", CLASSIFIERS, ids=[c[1] for c in CLASSIFIERS])
def test_classifiers_take_labels_as_given(entry, labels, additive_data):
    X, y = additive_data
    target = LABELS[labels](y > 0)
    cls = getattr(importlib.import_module(PKG + entry[0]), entry[1])
    model = cls("m", **entry[2])
    params = model.get_params()
    model.fit(X, target)
    expected = np.unique(np.asarray(target))
    np.testing.assert_array_equal(model.classes_, expected)
    pred, proba = model.predict(X), model.predict_proba(X)
    assert proba.shape == (len(X), 2) and pred.shape == (len(X),)
    assert set(pred) <= set(expected)
    decided = np.abs(proba[:, 1] - proba[:, 0]) > 1e-9
    np.testing.assert_array_equal(pred[decided], expected[proba.argmax(axis=1)][decided])
    assert (pred == np.asarray(target)).mean() > 0.8  # the labels are not swapped
    assert model.get_params().keys() == params.keys()
    buf = io.BytesIO()
    joblib.dump(model, buf)
    buf.seek(0)
    again = joblib.load(buf)
    np.testing.assert_array_equal(again.classes_, expected)
    np.testing.assert_array_equal(again.predict(X), pred)
    if labels == "codes":  # labels that are the codes already reach the estimator as given
        np.testing.assert_array_equal(model.estimator.predict(X), pred)


@pytest.mark.parametrize("entry", CLASSIFIERS[:5], ids=[c[1] for c in CLASSIFIERS[:5]])
def test_accuracy_table_of_a_text_target(entry, veltora_home):
    from sklearn.metrics import accuracy_score

    from veltora.data.tablehold import Tablehold
    from veltora.factsheet.quillbook import Quillbook

    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"a": rng.normal(size=300), "b": rng.normal(size=300)})
    frame["churn"] = np.where(frame.a + 0.5 * frame.b + rng.normal(scale=0.7, size=300) > 0, "yes", "no")
    ds = Tablehold(name="text-target")
    ds.load_dataframe(frame, target="churn", random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    assert set(y) == {"yes", "no"}
    model = getattr(importlib.import_module(PKG + entry[0]), entry[1])("m", **entry[2]).fit(X, y)
    value = Quillbook(dataset=ds, model=model, name="text").diagnose_accuracy_table().value
    for split in ("train", "test"):
        Xs, ys, _ = ds.get_X_y_data(dataset=split)
        assert value["ACC"][split] == pytest.approx(accuracy_score(ys, model.predict(Xs)))
