"""What every compare test shares: the list of models, names shared by two models, argument types, charts."""
import numpy as np
import pytest

from veltora.factsheet.compare.accuracy import CompareAccuracyTable
from veltora.factsheet.compare.fairness import CompareFairness
from veltora.factsheet.compare.resilience import CompareResilience
from veltora.factsheet.compare.robustness import CompareRobustness
from veltora.factsheet.diagnose.accuracy import AccuracyTable
from veltora.factsheet.diagnose.fairness import FairnessTest
from veltora.factsheet.diagnose.resilience import ResilienceTest
from veltora.factsheet.diagnose.robustness import RobustnessTest

GROUPS = {"Gender": {"feature": "Gender", "protected": 1, "reference": 0}}
COMPARES = [  # (compare, its per-model test, the arguments of a run)
    (CompareAccuracyTable, AccuracyTable, {"metric": "AUC"}),
    (CompareFairness, FairnessTest, {"group_config": GROUPS}),
    (CompareResilience, ResilienceTest, {}),
    (CompareRobustness, RobustnessTest, {"n_repeats": 2, "noise_levels": [0.1, 0.3]}),
]
IDS = [c[0].__name__ for c in COMPARES]


@pytest.mark.parametrize("compare, _, kw", COMPARES, ids=IDS)
def test_the_list_of_models_is_checked_before_any_data(compare, _, kw, untouchable, credit_models):
    with pytest.raises(ValueError, match=f"^{compare.__name__} requires at least one model.$"):
        compare(untouchable(), []).run(**kw)
    with pytest.raises(TypeError, match=f"{compare.__name__} compares a list of models, not a VelXGBClassifier"):
        compare(untouchable(), credit_models[0]).run(**kw)


@pytest.mark.parametrize("compare, kw, arg, expected, got", [
    (CompareAccuracyTable, {"train_dataset": None}, "train_dataset", "str", "NoneType"),
    (CompareAccuracyTable, {"test_dataset": np.str_("test")}, "test_dataset", "str", r"numpy\.str_"),
    (CompareFairness, {"favorable_label": True}, "favorable_label", "int", "bool"),
    (CompareFairness, {"favorable_label": 1.0, "dataset": None}, "favorable_label", "int", "float"),
    (CompareFairness, {"dataset": None}, "dataset", "str", "NoneType"),
    (CompareFairness, {"metric": 1}, "metric", "str", "int"),
    (CompareResilience, {"dataset": None}, "dataset", "str", "NoneType"),
    (CompareResilience, {"n_clusters": True}, "n_clusters", "int", "bool"),
    (CompareResilience, {"random_state": np.int64(1)}, "random_state", "int", r"numpy\.int64"),
    (CompareResilience, {"method": None}, "method", "str", "NoneType"),
])
def test_wrongly_typed_arguments(compare, kw, arg, expected, got, untouchable):
    if compare is CompareFairness:
        kw = {"group_config": GROUPS, **kw}
    message = rf"^Argument '{arg}' has incorrect type \(expected {expected}, got {got}\)$"
    with pytest.raises(TypeError, match=message):
        compare(untouchable(), [untouchable()]).run(**kw)


@pytest.mark.parametrize("compare, single, kw", COMPARES, ids=IDS)
def test_models_sharing_a_name(compare, single, kw, credit, credit_models, renamed):
    boosted, tree = credit_models
    twin = renamed(tree, "XGB")
    with pytest.warns(UserWarning, match="Several models are named 'XGB'") as caught:
        res = compare(credit, [boosted, twin]).run(**kw)
    assert len(caught) == 1
    assert res.model == ["XGB", "XGB"]
    assert list(res.value) == ["XGB"] and res.value["XGB"] == single(credit, twin).run(**kw).value
    assert res.table.columns.get_level_values(0).unique().tolist() == ["XGB"]


def test_every_compare_chart_draws(browser, credit, credit_models, regression, regression_models):
    accuracy = CompareAccuracyTable(credit, credit_models).run().options
    fairness = CompareFairness(credit, credit_models).run(dict(GROUPS, Race={"feature": "Race", "protected": 1,
                                                                                 "reference": 0}), threshold=0.8).options
    resilience = CompareResilience(regression, regression_models).run().options
    browser.assert_draws(*accuracy.values(), fairness["fairness"], fairness["distance"], resilience)
