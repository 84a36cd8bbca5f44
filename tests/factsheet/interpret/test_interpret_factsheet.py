"""The fact sheet's interpret methods on boosted, linear and decision-tree wrappers: each returns what the
interpretation's own method returns, and a method the model's interpretation does not offer says which models
offer it."""
import numpy as np
import pandas as pd
import pytest

from veltora.factsheet.interpret import decision_tree
from veltora.factsheet.quillbook import Quillbook

EFFECT_VIEWS = {
    "get_main_effects": ("get_main_effects", {}),
    "get_interactions": ("get_interactions", {}),
    "interpret_effects": ("run_effects", {"features": ["x1", "x2"], "grid_size": 7}),
    "interpret_ei": ("run_ei", {"dataset": "train"}),
    "interpret_local_ei": ("run_local_ei", {"sample_index": 4}),
    "interpret_fi": ("run_fi", {}),
    "interpret_local_fi": ("run_local_fi", {"sample_index": 2, "centered": False}),
}
TREE_VIEWS = {
    "interpret_global_tree": ("run_global_tree", {}),
    "interpret_local_tree": ("run_local_tree", {"dataset": "train", "sample_index": 5}),
}
LINEAR_VIEWS = {
    "interpret_local_linear_fi": ("run_local_linear_fi", {"sample_index": 1}),
    "interpret_coef": ("run_coef", {"features": ["x1", "cat"]}),
}


@pytest.fixture(scope="module")
def models(regression):
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeRegressor
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    X, y, _ = regression.get_X_y_data(dataset="train")
    return {
        "boosted": VelXGBRegressor(name="XGB", n_estimators=30, max_depth=2, n_jobs=1).fit(X, y),
        "linear": VelElasticNet(name="EN", feature_names=regression.feature_names,
                                feature_types=regression.feature_types, alpha=0.01).fit(X, y),
        "tree": VelDecisionTreeRegressor(name="Tree", max_depth=3, random_state=0).fit(X, y),
    }


@pytest.fixture
def tree_plot(monkeypatch):
    """A tree plot whose option is a fixed function of the tree, so two runs give equal charts."""
    class Fig:
        def __init__(self, tree):
            self.tree = tree

        def set_title(self, *a, **k):
            pass

        def set_tooltip(self, *a, **k):
            pass

        def render(self):
            return {"chart_id": "fixed", "series": [{"type": "tree", "data": [self.tree]}]}

    class Plots:
        branchview = Fig

    if not hasattr(__import__("veltora.plotvane", fromlist=["x"]), "branchview"):
        monkeypatch.setattr(decision_tree, "plotvane", Plots)


def _same_result(a, b):
    assert type(a).__name__ == type(b).__name__ == "ValidationResult"
    assert (a.key, a.data, a.model, a.inputs) == (b.key, b.data, b.model, b.inputs)
    pd.testing.assert_frame_equal(a.table, b.table)
    assert list(a.value) == list(b.value)
    for k in a.value:
        np.testing.assert_array_equal(a.value[k], b.value[k])
    opts_a = a.options if "chart_id" not in a.options else {None: a.options}
    opts_b = b.options if "chart_id" not in b.options else {None: b.options}
    assert list(opts_a) == list(opts_b)
    for k in opts_a:  # chart ids are drawn fresh for every chart
        assert {**opts_a[k], "chart_id": 0} == {**opts_b[k], "chart_id": 0}


CASES = ([("boosted", n) for n in EFFECT_VIEWS] + [("linear", n) for n in [*EFFECT_VIEWS, *LINEAR_VIEWS]] +
         [("tree", n) for n in TREE_VIEWS])


@pytest.mark.parametrize("kind, name", CASES)
def test_fact_sheet_equals_the_interpretation(regression, models, tree_plot, kind, name):
    model = models[kind]
    call, kwargs = {**EFFECT_VIEWS, **TREE_VIEWS, **LINEAR_VIEWS}[name]
    sheet = Quillbook(dataset=regression, model=model, name="interpret-views")
    through = getattr(sheet, name)(**kwargs)
    direct = getattr(model.interpret(regression), call)(**kwargs)
    _same_result(through, direct)
    if name != "interpret_coef":
        assert through.key == name


@pytest.mark.parametrize("kind, name, words", [
    ("tree", "interpret_effects", ["interpret_effects runs InterpretFANOVA.run_effects", "InterpretDecisionTree",
                                   "tree-ensemble wrappers", "VelElasticNet"]),
    ("tree", "interpret_local_linear_fi", ["LocalLinearFeatureImportance", "linear-model wrappers"]),
    ("boosted", "interpret_global_tree", ["InterpretDecisionTree.run_global_tree", "InterpretFANOVA",
                                          "VelDecisionTreeRegressor"]),
    ("linear", "interpret_local_tree", ["InterpretDecisionTree.run_local_tree", "InterpretLinearModel",
                                        "decision-tree wrappers"]),
    ("boosted", "interpret_coef", ["InterpretLinearModel.run_coef", "linear-model wrappers"]),
    ("linear", "interpret_llm_summary", ["InterpretReLUDNN.run_llm_summary", "no model of this package"]),
    ("boosted", "interpret_moe_cluster_analysis", ["InterpretMoeFANOVA.run_cluster_analysis",
                                                   "no model of this package"]),
    ("tree", "interpret_local_moe_weights", ["InterpretMoeFANOVA.run_local_moe_weights"]),
])
def test_methods_a_model_does_not_offer(regression, models, kind, name, words):
    sheet = Quillbook(dataset=regression, model=models[kind], name="interpret-views")
    args = {"features": "x1"} if name == "interpret_effects" else {}
    with pytest.raises(NotImplementedError) as e:
        getattr(sheet, name)(**args)
    for w in words:
        assert w in str(e.value)


def test_linear_views_refused_on_tree_ensembles(regression, models):
    sheet = Quillbook(dataset=regression, model=models["boosted"], name="interpret-views")
    with pytest.raises(ValueError, match="not linear"):
        sheet.interpret_local_linear_fi()


def test_fact_sheet_names_the_scale_of_a_log_link(regression):
    """A Poisson model's effects through the fact sheet: on the log of its prediction, and said so; a model whose
    link is not known is refused naming it."""
    from veltora.models.wrappers.builtin.lightgbm import VelLGBMRegressor

    X, y, _ = regression.get_X_y_data(dataset="train")
    counts = np.exp(0.3 * y)
    model = VelLGBMRegressor(name="Counts", objective="poisson", n_estimators=20, num_leaves=2, verbose=-1,
                             n_jobs=1).fit(X, counts)
    r = Quillbook(dataset=regression, model=model, name="interpret-views").interpret_local_ei(sample_index=3)
    assert r.value["scale"] == "log of the prediction" and "(log of the prediction)" in r.options["title"]["text"]
    own = model.predict(regression.get_X_y_data(dataset="test")[0])[3]
    assert r.table["Effect"].iloc[-1] == pytest.approx(np.log(own), rel=1e-9)  # stumps: no interactions
    odd = VelLGBMRegressor(name="Odd", objective="cross_entropy_lambda", n_estimators=5, verbose=-1, n_jobs=1)
    odd.fit(X, 1 / (1 + np.exp(-y)))
    with pytest.raises(ValueError, match="model 'Odd'.*'cross_entropy_lambda'"):
        Quillbook(dataset=regression, model=odd, name="interpret-views").interpret_ei()


def test_facade_documentation_speaks_of_these_views():
    for name in ("get_main_effects", "get_interactions", "interpret_effects", "interpret_ei", "interpret_local_ei",
                 "interpret_fi", "interpret_local_fi", "interpret_local_linear_fi", "interpret_global_tree",
                 "interpret_local_tree"):
        doc = getattr(Quillbook, name).__doc__
        assert doc and "not implemented" not in doc and "pair" not in doc, name
