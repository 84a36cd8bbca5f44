"""The dispatchers behind the fact sheet: which test they build, with what, and what they hand it."""
import inspect
import sys
import types

import pytest

from veltora.factsheet.compare.base import Comparer
from veltora.factsheet.diagnose.base import Diagnoser
from veltora.factsheet.explain.base import Explainer
from veltora.factsheet.interpret.base import Interpreter
from veltora.factsheet.quillbook import Quillbook


class Probe:
    """A test class: records how it was built and run."""

    runs = []

    def __init__(self, dataset, model):
        self.built = (dataset, model)

    def run(self, **kwargs):
        Probe.runs.append((self.built, kwargs))
        return "probe-result"


class Strict:
    """A test whose run takes fewer keywords than the fact sheet forwards."""

    def __init__(self, dataset, model):
        pass

    def run(self, dataset="test", n_estimators=100):
        return ("strict", dataset, n_estimators)


@pytest.fixture
def fake_tests(monkeypatch):
    """Put probe test classes at the module paths of a few tests."""
    Probe.runs = []
    for module, cls, impl in [("veltora.factsheet.diagnose.evencutoff", "Evencutoff", Probe),
                              ("veltora.factsheet.diagnose.fairness", "FairnessTest", Probe),
                              ("veltora.factsheet.compare.cohortequity", "CompareCohortequity", Probe),
                              ("veltora.factsheet.diagnose.residual_fi", "ResidualFeatureImportance", Strict)]:
        mod = types.ModuleType(module)
        setattr(mod, cls, impl)
        monkeypatch.setitem(sys.modules, module, mod)
    return Probe.runs


def test_tests_are_built_with_the_bound_inputs_and_get_plain_lists_and_dicts(fake_tests):
    ds, model, models = object(), object(), [object(), object()]
    q = Quillbook(dataset=ds, model=model, models=models, name="dispatch-tests")
    group = {"Race": {"feature": "Race", "protected": [0.0], "reference": [1.0]}}
    assert q.diagnose_fairness(group) == "probe-result"
    assert q.compare_cohortequity(group, "Race", bins={"Race": (0, 1, 2)}) == "probe-result"
    (built1, kw1), (built2, kw2) = fake_tests
    assert built1 == (ds, model) and built2[0] is ds and built2[1] is models
    assert kw1["group_config"] == group and type(kw1["group_config"]) is dict
    assert type(kw1["group_config"]["Race"]["protected"]) is list
    assert type(kw2["bins"]) is dict and kw2["bins"] == {"Race": [0, 1, 2]}
    assert kw2["features"] == "Race" and kw2["group_config"] == group


@pytest.mark.parametrize("proba_cutoff, expected", [(None, "absent"), ([0.3, 0.5], [0.3, 0.5]), (7, 7)])
def test_evencutoff_default_is_the_tests_own(fake_tests, proba_cutoff, expected):
    q = Quillbook(dataset=object(), model=object(), name="dispatch-tests")
    q.diagnose_evencutoff({"g": 1}, proba_cutoff=proba_cutoff)
    (_, kw), = fake_tests
    assert kw.get("proba_cutoff", "absent") == expected


def test_keywords_a_test_does_not_take(fake_tests):
    q = Quillbook(dataset=object(), model=object(), name="dispatch-tests")
    # method/bins at the fact sheet's defaults are left to the test; a value the caller chose is not dropped.
    assert q.diagnose_residual_fi(n_estimators=7) == ("strict", "test", 7)
    with pytest.raises(TypeError, match="method"):
        q.diagnose_residual_fi(method="quantile")


@pytest.mark.parametrize("call, cls", [
    (lambda q: q.compare_reliability(), "CompareReliability.run"),
    (lambda q: q.diagnose_reliability(), "ReliabilityTest.run"),
    (lambda q: q.explain_ale("f1"), "ALEExplainer.run"),
])
def test_tests_that_once_stood_in_are_built(call, cls):
    q = Quillbook(dataset=object(), model=object(), models=[object()], name="dispatch-tests")
    try:
        call(q)
    except NotImplementedError as e:
        pytest.fail(f"{cls} is a stand-in: {e}")
    except Exception:  # the built test refuses the placeholder data set or model
        pass


class Interpretation:
    def __init__(self):
        self.calls = []

    def run_coef(self, features=None):
        self.calls.append(features)
        return "coef"


class Interpretable:
    def __init__(self):
        self.seen = []
        self.interpretation = Interpretation()

    def interpret(self, dataset):
        self.seen.append(dataset)
        return self.interpretation


def test_interpret_methods_run_on_what_the_model_interprets():
    ds, model = object(), Interpretable()
    q = Quillbook(dataset=ds, model=model, name="dispatch-tests")
    assert q.interpret_coef(["a", "b"]) == "coef" and q.interpret_coef() == "coef"
    assert model.seen == [ds, ds] and model.interpretation.calls == [["a", "b"], None]
    with pytest.raises(NotImplementedError, match="interpret_llm_summary runs InterpretReLUDNN.run_llm_summary"):
        q.interpret_llm_summary()
    q.set_model(object())
    with pytest.raises(NotImplementedError, match="needs a model with interpret"):
        q.get_main_effects()


@pytest.mark.parametrize("module, cls, method, kwargs", [
    ("veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", "run_llm_profile", {}),
    ("veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", "run_effects_moe_average", {"features": "f1"}),
])
def test_model_types_the_package_lacks_stay_not_implemented(module, cls, method, kwargs):
    klass = getattr(__import__(module, fromlist=[cls]), cls)
    with pytest.raises(NotImplementedError, match=f"{cls}.{method} is not implemented"):
        getattr(klass(model=None, dataset=None), method)(**kwargs)


def test_dispatcher_shapes():
    assert [p for p in inspect.signature(Comparer).parameters] == ["dataset", "models"]
    for cls in (Diagnoser, Explainer, Interpreter):
        assert [p for p in inspect.signature(cls).parameters] == ["dataset", "model"]
    assert sum(n.startswith("diagnose_") for n in vars(Diagnoser)) == 14
    assert sum(n.startswith("compare_") for n in vars(Comparer)) == 10
    assert sum(n.startswith("explain_") for n in vars(Explainer)) == 6
    assert sum(n.startswith(("interpret_", "get_")) for n in vars(Interpreter)) == 18
