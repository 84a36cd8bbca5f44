"""The fact sheet: binding, dispatcher set-up, the forty-eight test methods (checks, hashing, forwarding, docs)."""
import importlib
import inspect
import re

import numpy as np
import pytest

from veltora.exceptions import ComparisonNotEnable, EmptyDataset, EmptyModel
from veltora.factsheet import quillbook
from veltora.factsheet.quillbook import Quillbook
from veltora.utils.helper import hash_list_dict

DS, CMP, EXP, INT = "diagnose", "compare", "explain", "interpret"
P = "veltora.factsheet."
U, T, L = "Union[str, List, Tuple]", "Union[str, Tuple, List]", "Union[int, Dict]"
FI = "Union[float, int]"

# name: (family, parameters after self as a def's text, hashed parameters in call order, documented method)
METHODS = {
    "diagnose_accuracy_table": (DS, f"train_dataset: str = 'train', test_dataset: str = 'test', metric: {U} = None", "",
                                P + "diagnose.accuracy.AccuracyTable.run"),
    "diagnose_residual_analysis": (DS, "features: str, dataset: str = 'train', sample_size: int = 2000, random_state: int = 0",
                                   "", P + "diagnose.residual.ResidualAnalysis.run"),
    "diagnose_residual_fi": (DS, f"dataset: str = 'test', method: str = 'uniform', bins: {L} = 10, n_estimators: int = 1000",
                             "bins", P + "diagnose.residual_fi.ResidualFeatureImportance.run"),
    "diagnose_robustness": (DS, f"dataset: str = 'test', threshold: float = 0.1, metric: str = None, n_repeats: int = 10, "
                                f"perturb_features: {T} = None, perturb_method: str = 'normal', "
                                "noise_levels: Union[float, int, Tuple, List] = 0.1, random_state: int = 0",
                            "perturb_features noise_levels", P + "diagnose.robustness.RobustnessTest.run"),
    "diagnose_reliability": (DS, "train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, "
                                 "alpha: float = 0.1, max_depth: int = 5, precision: int = None, width_threshold: float = 0.1, "
                                 "random_state: int = 0", "", P + "diagnose.reliability.ReliabilityTest.run"),
    "diagnose_resilience": (DS, "dataset: str = 'test', method: str = 'worst-sample', metric: str = None, n_clusters: int = 10",
                            "metric", P + "diagnose.resilience.ResilienceTest.run"),
    "diagnose_fairness": (DS, f"group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
                              f"threshold: {FI} = None", "group_config", P + "diagnose.fairness.FairnessTest.run"),
    "diagnose_cohortscore": (DS, f"features: {T}, dataset: str = 'test', metric: str = None, method: str = 'uniform', "
                                 f"bins: {L} = 10, n_estimators: int = 1000, threshold: {FI} = None",
                             "features bins", P + "diagnose.cohortscore.Cohortscore.run"),
    "diagnose_cohortgap": (DS, f"features: {T}, train_dataset: str = 'train', test_dataset: str = 'test', metric: str = None, "
                               f"method: str = 'uniform', bins: {L} = 10, n_estimators: int = 1000, threshold: {FI} = None",
                           "features bins", P + "diagnose.cohortgap.Cohortgap.run"),
    "diagnose_cohorttrust": (DS, f"features: {T}, train_dataset: str = 'test', test_dataset: str = 'test', "
                                 f"test_size: float = 0.5, method: str = 'uniform', bins: {L} = 10, n_estimators: int = 1000, "
                                 f"threshold: {FI} = None, metric: str = 'width', alpha: float = 0.1, max_depth: int = 5, "
                                 "precision: int = None, width_threshold: float = 0.1, random_state: int = 0",
                             "features bins", P + "diagnose.cohorttrust.Cohorttrust.run"),
    "diagnose_cohortsturdy": (DS, f"features: {T}, dataset: str = 'test', method: str = 'uniform', bins: {L} = 10, "
                                  f"metric: str = None, n_estimators: int = 1000, threshold: {FI} = None, n_repeats: int = 10, "
                                  f"perturb_features: {T} = None, perturb_method: str = 'normal', noise_levels: {FI} = 0.1, "
                                  "random_state: int = 0",
                              "features bins perturb_features noise_levels", P + "diagnose.cohortsturdy.Cohortsturdy.run"),
    "diagnose_cohortequity": (DS, f"group_config, features: {T}, favorable_label: int = 1, dataset: str = 'test', "
                                  f"metric: str = None, method: str = 'uniform', bins: {L} = 10, n_estimators: int = 1000, "
                                  f"threshold: {FI} = None", "features group_config",
                              P + "diagnose.cohortequity.Cohortequity.run"),
    "diagnose_evencutoff": (DS, "group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
                                "performance_metric: str = None, proba_cutoff: Union[int, Tuple, List] = None",
                            "group_config proba_cutoff", P + "diagnose.evencutoff.Evencutoff.run"),
    "diagnose_evenbucket": (DS, f"group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
                                f"performance_metric: str = None, binning_features: {T} = None, "
                                f"binning_method: str = 'uniform', bins: {L} = 10",
                            "group_config bins", P + "diagnose.evenbucket.Evenbucket.run"),
    "compare_accuracy_table": (CMP, f"train_dataset: str = 'train', test_dataset: str = 'test', metric: {U} = None", "metric",
                               P + "compare.accuracy.CompareAccuracyTable.run"),
    "compare_cohortscore": (CMP, f"features: str, dataset: str = 'test', metric: str = None, method: str = 'uniform', "
                                 f"bins: {L} = 10, n_estimators: int = 1000, threshold: {FI} = None",
                            "bins", P + "compare.cohortscore.CompareCohortscore.run"),
    "compare_cohortgap": (CMP, f"features: str, train_dataset: str = 'train', test_dataset: str = 'test', metric: str = None, "
                               f"method: str = 'uniform', bins: {L} = 10, n_estimators: int = 1000, threshold: {FI} = None",
                          "bins", P + "compare.cohortgap.CompareCohortgap.run"),
    "compare_cohorttrust": (CMP, f"features: str, train_dataset: str = 'test', test_dataset: str = 'test', "
                                 f"test_size: float = 0.5, method: str = 'uniform', bins: {L} = 10, n_estimators: int = 1000, "
                                 f"threshold: {FI} = None, metric: str = 'width', alpha: float = 0.1, max_depth: int = 5, "
                                 f"precision: int = None, width_threshold: {FI} = None, random_state: int = 0",
                            "bins", P + "compare.cohorttrust.CompareCohorttrust.run"),
    "compare_cohortsturdy": (CMP, f"features: str, dataset: str = 'test', metric: str = None, method: str = 'uniform', "
                                  f"bins: {L} = 10, n_estimators: int = 1000, threshold: {FI} = None, n_repeats: int = 10, "
                                  f"perturb_features: {T} = None, perturb_method: str = 'normal', noise_levels: {FI} = 0.1, "
                                  "random_state: int = 0",
                             "bins perturb_features noise_levels", P + "compare.cohortsturdy.CompareCohortsturdy.run"),
    "compare_cohortequity": (CMP, f"group_config, features: str, favorable_label: int = 1, dataset: str = 'test', "
                                  f"metric: str = None, method: str = 'uniform', bins: {L} = 10, n_estimators: int = 1000, "
                                  f"threshold: {FI} = None", "group_config bins",
                             P + "compare.cohortequity.CompareCohortequity.run"),
    "compare_robustness": (CMP, f"dataset: str = 'test', metric: str = None, n_repeats: int = 10, perturb_features: {T} = None, "
                                "perturb_method: str = 'normal', noise_levels: Union[float, int, Tuple, List] = 0.1, "
                                "random_state: int = 0", "perturb_features noise_levels",
                           P + "compare.robustness.CompareRobustness.run"),
    "compare_reliability": (CMP, "train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, "
                                 "alpha: float = 0.1, max_depth: int = 5, precision: int = None, width_threshold: float = 0.1, "
                                 "random_state: int = 0", "", P + "compare.reliability.CompareReliability.run"),
    "compare_resilience": (CMP, "dataset: str = 'test', method: str = 'worst-sample', metric: str = None, n_clusters: int = 10",
                           "metric", P + "compare.resilience.CompareResilience.run"),
    "compare_fairness": (CMP, f"group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
                              f"threshold: {FI} = None", "group_config", P + "compare.fairness.CompareFairness.run"),
    "explain_pfi": (EXP, "dataset: str = 'test', sample_size: int = 5000, n_repeats: int = 10, random_state: int = 0", "",
                    P + "explain.pfi.PFIExplainer.run"),
    "explain_hstatistic": (EXP, "dataset: str = 'test', sample_size: int = 5000, percentiles: Tuple = (0, 1), "
                                "grid_resolution: int = 10, response_method: str = 'auto', random_state: int = 0", "",
                           P + "explain.hstatistic.HStatistics.run"),
    "explain_pdp": (EXP, "features: Union[str, Tuple[str]], dataset: str = 'test', sample_size: int = 5000, "
                         "percentiles: Tuple = (0, 1), grid_resolution: int = 20, response_method: str = 'auto', "
                         "random_state: int = 0", "", P + "explain.pdp.PDPExplainer.run"),
    "explain_ale": (EXP, "features: Union[str, Tuple[str]], dataset: str = 'test', sample_size: int = 5000, "
                         "grid_resolution: int = 20, response_method: str = 'auto', random_state: int = 0", "",
                    P + "explain.ale.ALEExplainer.run"),
    "explain_lime": (EXP, "dataset: str = 'test', sample_index: int = 0, centered: bool = True, random_state: int = 0", "",
                     P + "explain.lime.LIMEExplainer.run"),
    "explain_shap": (EXP, "dataset: str = 'test', sample_index: int = 0, baseline_dataset: str = 'train', "
                          "baseline_sample_index: int = None, baseline_sample_size: int = 500, random_state: int = 0", "",
                     P + "explain.shap.SHAPExplainer.run"),
    "get_main_effects": (INT, "", "", P + "interpret.fanova.base.InterpretFANOVA.get_main_effects"),
    "get_interactions": (INT, "", "", P + "interpret.fanova.base.InterpretFANOVA.get_interactions"),
    "interpret_effects": (INT, f"features: {T}, dataset: str = 'test', grid_size: int = 100", "features",
                          P + "interpret.fanova.base.InterpretFANOVA.run_effects"),
    "interpret_ei": (INT, "dataset: str = 'test'", "", P + "interpret.fanova.base.InterpretFANOVA.run_ei"),
    "interpret_local_ei": (INT, "dataset: str = 'test', sample_index: int = 0", "",
                           P + "interpret.fanova.base.InterpretFANOVA.run_local_ei"),
    "interpret_coef": (INT, f"features: {T} = None", "features", P + "interpret.linear_model.base.InterpretLinearModel.run_ei"),
    "interpret_fi": (INT, "dataset: str = 'test'", "", P + "interpret.fanova.global_fi.GlobalFeatureImportance.run_fi"),
    "interpret_local_fi": (INT, "dataset: str = 'test', sample_index: int = 0, centered: bool = True", "",
                           P + "interpret.fanova.local_fi.LocalFeatureImportance.run_local_fi"),
    "interpret_local_linear_fi": (INT, "dataset: str = 'test', sample_index: int = 0, centered: bool = True", "",
                                  P + "interpret.fanova.local_linear_fi.LocalLinearFeatureImportance.run_local_linear_fi"),
    "interpret_llm_summary": (INT, "dataset: str = 'test'", "", P + "interpret.sundrel.base.InterpretReLUDNN.run_llm_summary"),
    "interpret_llm_pc": (INT, "dataset: str = 'test'", "", P + "interpret.sundrel.base.InterpretReLUDNN.run_llm_pc"),
    "interpret_llm_profile": (INT, "feature: str = None, dataset: str = 'test'", "",
                              P + "interpret.sundrel.base.InterpretReLUDNN.run_llm_profile"),
    "interpret_llm_violin": (INT, "feature: str = None, dataset: str = 'test'", "",
                             P + "interpret.sundrel.base.InterpretReLUDNN.run_llm_violin"),
    "interpret_global_tree": (INT, "", "", P + "interpret.decision_tree.InterpretDecisionTree.run_global_tree"),
    "interpret_local_tree": (INT, "dataset: str = 'test', sample_index: int = 0", "",
                             P + "interpret.decision_tree.InterpretDecisionTree.run_local_tree"),
    "interpret_local_moe_weights": (INT, "dataset: str = 'test', sample_index: int = 0", "",
                                    P + "interpret.moe.InterpretMoeFANOVA.run_local_moe_weights"),
    "interpret_effects_moe_average": (INT, f"features: {T}, dataset: str = 'test', grid_size: int = 100, "
                                           "sample_size: int = 5000, random_state: int = 0", "",
                                      P + "interpret.moe.InterpretMoeFANOVA.run_effects_moe_average"),
    "interpret_moe_cluster_analysis": (INT, "dataset: str = 'test'", "",
                                       P + "interpret.moe.InterpretMoeFANOVA.run_cluster_analysis"),
}
DISPATCHER = {DS: "_Quillbook__diagnoser", CMP: "_Quillbook__comparer", EXP: "_Quillbook__explainer",
              INT: "_Quillbook__interpreter"}
REQUIRED = {"features": "f1", "group_config": {"g": {"feature": "Race", "protected": [0.0], "reference": [1.0]}}}


def _tagged(value):
    # Text stays text (a hashed text parameter must come back as text); anything else is visibly replaced.
    return value if value is None or isinstance(value, str) else ("hashed", hash_list_dict(value))


def _expected_signature(params):
    ns = {}
    exec(f"from __future__ import annotations\ndef f(self{', ' if params else ''}{params}): pass", ns)
    return inspect.signature(ns["f"])


def _documented(path):
    module, cls, method = path.rsplit(".", 2)
    return getattr(getattr(importlib.import_module(module), cls), method).__doc__


class Recorder:
    """Stands for a dispatcher: records each call's name and keywords (in order) and returns a marker."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def method(*args, **kwargs):
            assert not args, "dispatchers are called with keywords only"
            self.calls.append((name, list(kwargs.items())))
            return ("result", name)

        return method


@pytest.fixture
def sheet():
    """A fact sheet with inputs bound and every dispatcher replaced by one recorder."""
    q = Quillbook(dataset=object(), model=object(), models=[object()], name="facade-tests")
    rec = Recorder()
    for attr in DISPATCHER.values():
        setattr(q, attr, rec)
    return q, rec


@pytest.fixture
def hashes(monkeypatch):
    """hash_list_dict as the fact sheet calls it: records each value and returns a tagged replacement."""
    seen = []

    def spy(value):
        seen.append(value)
        return _tagged(value)

    monkeypatch.setattr(quillbook, "hash_list_dict", spy)
    return seen


def test_the_table_holds_48_methods_in_four_families():
    assert len(METHODS) == 48
    families = [f for f, *_ in METHODS.values()]
    assert (families.count(DS), families.count(CMP), families.count(EXP), families.count(INT)) == (14, 10, 6, 18)
    own = {n for n in vars(Quillbook) if re.match(r"(diagnose|compare|explain|interpret|get)_", n)} - {"get_dataset", "get_model"}
    assert own == set(METHODS)


@pytest.mark.parametrize("name", sorted(METHODS))
def test_facade_method(name, sheet, hashes):
    family, params, hashed, doc = METHODS[name]
    q, rec = sheet
    method = getattr(Quillbook, name)

    # Signature (order, defaults, annotations as text) and documentation.
    assert inspect.signature(method) == _expected_signature(params)
    assert method.__doc__ == _documented(doc) and method.__doc__
    assert method.__kwdefaults__ is None

    # Forwarding: required arguments only; every other parameter at its default, the hashed ones replaced in
    # order, floats converted, the keywords in alphabetical order, the result handed back.
    sig = inspect.signature(method)
    required = {p: REQUIRED[p] for p in sig.parameters if p != "self" and sig.parameters[p].default is inspect._empty}
    assert getattr(q, name)(**required) == ("result", name)
    (called, kwargs), = rec.calls
    assert called == name
    assert [k for k, _ in kwargs] == sorted(p for p in sig.parameters if p != "self")
    expected = {}
    for p in sig.parameters.values():
        if p.name == "self":
            continue
        value = required.get(p.name, p.default)
        expected[p.name] = float(value) if p.annotation == "float" and value is not None else value
    assert hashes == [expected[h] for h in hashed.split()]
    for h in hashed.split():
        expected[h] = _tagged(expected[h])
    assert dict(kwargs) == expected
    for p in sig.parameters.values():
        if p.annotation == "float":
            assert type(dict(kwargs)[p.name]) is float


@pytest.mark.parametrize("name", sorted(METHODS))
def test_declared_types_are_checked_before_the_inputs(name):
    """On a fact sheet with nothing bound, a wrongly typed argument is reported; then the inputs are."""
    family, params, *_ = METHODS[name]
    q = Quillbook(name="facade-tests")
    sig = inspect.signature(getattr(Quillbook, name))
    required = {p: REQUIRED[p] for p in sig.parameters if p != "self" and sig.parameters[p].default is inspect._empty}
    wrong = {"str": 3, "int": True, "float": "x", "Tuple": [0, 1]}
    for p in sig.parameters.values():
        if p.annotation in wrong:
            bad = dict(required, **{p.name: wrong[p.annotation]})
            with pytest.raises(TypeError, match=re.escape(f"'{p.name}'") if p.annotation != "float" else None):
                getattr(q, name)(**bad)
        if p.annotation == "int":
            with pytest.raises(TypeError, match=re.escape(f"'{p.name}' has incorrect type (expected int, got numpy.int64)")):
                getattr(q, name)(**dict(required, **{p.name: np.int64(1)}))
    error = ComparisonNotEnable if family == CMP else EmptyDataset
    with pytest.raises(error):
        getattr(q, name)(**required)


@pytest.mark.parametrize("call, message", [
    (lambda q: q.diagnose_reliability(precision=2.0), "Argument 'precision' has incorrect type (expected int, got float)"),
    (lambda q: q.diagnose_fairness({}, favorable_label=True),
     "Argument 'favorable_label' has incorrect type (expected int, got bool)"),
    (lambda q: q.diagnose_accuracy_table(train_dataset=None),
     "Argument 'train_dataset' has incorrect type (expected str, got NoneType)"),
    (lambda q: q.compare_cohortscore(features=["a", "b"]), "Argument 'features' has incorrect type (expected str, got list)"),
    (lambda q: q.compare_cohorttrust("f", metric=None), "Argument 'metric' has incorrect type (expected str, got NoneType)"),
    (lambda q: q.diagnose_cohorttrust("f", alpha=None, train_dataset=1), "must be real number, not NoneType"),
    (lambda q: q.compare_reliability(width_threshold=None), "must be real number, not NoneType"),
    (lambda q: q.compare_fairness(), "compare_fairness() takes at least 2 positional arguments (1 given)"),
    (lambda q: q.compare_resilience(random_state=1), "got an unexpected keyword argument 'random_state'"),
    (lambda q: q.explain_ale(percentiles=(0, 1)), "got an unexpected keyword argument 'percentiles'"),
    (lambda q: q.get_main_effects(dataset="test"), "got an unexpected keyword argument 'dataset'"),
    (lambda q: q.interpret_effects(), "takes at least 2 positional arguments (1 given)"),
])
def test_refused_arguments(call, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        call(Quillbook(name="facade-tests"))


def test_positional_binding_follows_the_facade_order(sheet):
    q, rec = sheet
    q.compare_resilience("test", "MSE")
    q.diagnose_cohortsturdy("f1", "train", "quantile", 5)
    q.interpret_local_tree("train", 5)
    q.get_main_effects()
    (_, resilience), (_, sturdy), (_, tree), (_, main) = rec.calls
    assert dict(resilience)["method"] == "MSE" and dict(resilience)["metric"] is None
    assert (dict(sturdy)["dataset"], dict(sturdy)["method"], dict(sturdy)["bins"], dict(sturdy)["metric"]) == \
        ("train", "quantile", 5, None)
    assert tree == [("dataset", "train"), ("sample_index", 5)] and main == []


def test_unhashed_values_travel_as_given(sheet):
    q, rec = sheet
    metrics, binning, bins = ["MSE", "MAE"], ["f0", "f1"], {"f1": [0, 1, 2]}
    q.diagnose_accuracy_table(metric=metrics)
    q.diagnose_evenbucket({"g": 1}, binning_features=binning)
    q.diagnose_cohortequity({"g": 1}, "f1", bins=bins)
    q.explain_lime(centered="yes")
    assert dict(rec.calls[0][1])["metric"] is metrics
    assert dict(rec.calls[1][1])["binning_features"] is binning
    assert dict(rec.calls[2][1])["bins"] is bins
    assert dict(rec.calls[3][1])["centered"] == "yes"


@pytest.mark.parametrize("name", ["diagnose_resilience", "compare_resilience"])
def test_resilience_metric_must_stay_text_once_hashed(name, sheet, monkeypatch):
    q, rec = sheet
    monkeypatch.setattr(quillbook, "hash_list_dict", lambda v: 5)
    with pytest.raises(TypeError, match="^Expected unicode, got int$"):
        getattr(q, name)(metric="AUC")
    assert rec.calls == []
    with pytest.raises(TypeError, match="'metric'"):
        getattr(q, name)(metric=["AUC"])


# ---- the object and its dispatchers ---------------------------------------------------------------------------

@pytest.fixture
def built(monkeypatch):
    """The four dispatcher classes replaced by recorders of what each was built with, in build order."""
    log = []

    def maker(kind):
        def build(*args, **kwargs):
            assert not kwargs
            log.append((kind,) + args)
            return (kind,) + args
        return build

    for kind in ("Explainer", "Diagnoser", "Interpreter", "Comparer"):
        monkeypatch.setattr(quillbook, kind, maker(kind))
    return log


def test_dispatchers_follow_the_bound_inputs(built):
    ds, m1, m2, models = object(), object(), object(), [object(), object()]
    q = Quillbook(dataset=ds, model=m1, models=models, name="facade-tests")
    assert built == [("Explainer", ds, m1), ("Diagnoser", ds, m1), ("Interpreter", ds, m1), ("Comparer", ds, models)]
    assert q._Quillbook__models is models and q.get_dataset() is ds and q.get_model() is m1
    built.clear()
    assert q.set_model(m2) is None
    assert [b[0] for b in built] == ["Explainer", "Diagnoser", "Interpreter", "Comparer"] and built[0][2] is m2
    built.clear()
    q.set_dataset(None)
    assert built == [] and q._Quillbook__comparer == ("Comparer", ds, models)
    with pytest.raises(EmptyDataset, match=re.escape("Dataset cannot be empty. Set the dataset using set_dataset")):
        q.diagnose_accuracy_table()

    only_models = Quillbook(dataset=ds, models=[], name="facade-tests")
    assert built[-1] == ("Comparer", ds, []) and not hasattr(only_models, "_Quillbook__diagnoser")
    with pytest.raises(EmptyModel, match=re.escape("Model cannot be empty. Set the model using set_model")):
        only_models.explain_pfi()
    with pytest.raises(ComparisonNotEnable, match="Please enable model comparison by running the compare_models function."):
        Quillbook(dataset=ds, model=m1, name="facade-tests").compare_accuracy_table()


@pytest.mark.parametrize("kwargs, message", [
    (dict(models=(1, 2)), "Argument 'models' has incorrect type (expected list, got tuple)"),
    (dict(name=b"x"), "Argument 'name' has incorrect type (expected str, got bytes)"),
    (dict(models=(1,), name=3), "'models'"),
])
def test_constructor_checks(kwargs, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        Quillbook(**kwargs)


def test_names_and_experiments():
    a, b = Quillbook(name=None), Quillbook(name=None)
    assert a.name is None and re.fullmatch(r"factsheet-[0-9a-f]{8}", a.experiment_name)
    assert a.experiment_name != b.experiment_name and a.experiment_id != b.experiment_id
    assert Quillbook().experiment_name == "factsheet" == Quillbook().experiment_name
    with pytest.raises(ValueError, match="non-empty name"):
        Quillbook(name="")


def test_accessor_documentation():
    assert Quillbook.get_dataset.__doc__ == "Return the dataset object"
    assert Quillbook.get_model.__doc__ == "Return the model object"
    assert Quillbook.set_dataset.__doc__.startswith("Set dataset for test suite") and "Dataset object" in Quillbook.set_dataset.__doc__
    assert Quillbook.set_model.__doc__.startswith("Set model for test suite")
    assert Quillbook.__doc__ is None and Quillbook.__bases__ == (object,)


@pytest.mark.parametrize("name", ["diagnose_robustness", "compare_robustness"])
def test_help_tells_which_noise_default_applies_where(name):
    method = getattr(Quillbook, name)
    assert inspect.signature(method).parameters["noise_levels"].default == 0.1
    doc = " ".join(method.__doc__.split())
    assert "default (0.1, 0.2, 0.3, 0.4, 0.5)" in doc
    assert f"the fact sheet's ``{name}`` passes 0.1 (one level) unless given" in doc
