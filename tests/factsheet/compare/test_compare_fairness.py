from types import SimpleNamespace

import pandas as pd
import pytest

from veltora.factsheet.compare import fairness as module
from veltora.factsheet.compare.fairness import CompareFairness
from veltora.factsheet.diagnose.fairness import FairnessTest

GROUPS = {"SimuCredit": {"Gender": {"feature": "Gender", "protected": 1, "reference": 0},
                         "Race": {"feature": "Race", "protected": 1, "reference": 0}},
          "Seeded": {"Group": {"feature": "Group", "protected": 1, "reference": 0},
                     "Older": {"feature": "Age", "protected": {"lower": 60}, "reference": {"upper": 60}}}}
DS = SimpleNamespace(name="scripted")


@pytest.mark.parametrize("kw", [{}, {"favorable_label": 0, "dataset": "train", "threshold": 0.5}], ids=["defaults", "chosen"])
def test_models_side_by_side(task_case, charts, kw):
    ds, models = task_case
    groups = GROUPS[ds.name]
    res = CompareFairness(ds, models).run(groups, **kw)
    names = [m.name for m in models]
    assert (res.key, res.data, res.model) == ("compare_fairness", ds.name, names)
    full = {"dataset": "test", "favorable_label": 1, "group_config": groups, "metric": None, "threshold": None, **kw}
    assert res.inputs == full and list(res.inputs) == sorted(full)
    singles = [FairnessTest(ds, m).run(**full) for m in models]
    assert list(res.value) == names
    for m, single in zip(models, singles):
        assert res.value[m.name] == single.value
    pd.testing.assert_frame_equal(res.table, pd.concat([s.table for s in singles], axis=1, keys=names))

    metric = singles[0].table.index[0]
    fairness, distance = res.options["fairness"], res.options["distance"]
    assert list(res.options) == ["fairness", "distance"]
    assert charts.bars(fairness) == {m.name: {g: pytest.approx(res.value[m.name][g][metric]) for g in groups} for m in models}
    assert charts.bars(distance) == {m.name: {g: pytest.approx(res.value[m.name][g]["distance"]) for g in groups}
                                     for m in models}
    assert (fairness["title"]["text"], distance["title"]["text"]) == ("Fairness Comparison", "Distance Comparison")
    assert fairness["yAxis"][0]["name"] == metric and distance["yAxis"][0]["name"] == "KS"  # the settled metric
    assert fairness["tooltip"]["precision"] == distance["tooltip"]["precision"] == 4
    assert charts.hlines(fairness) == ([kw["threshold"]] if "threshold" in kw else []) and charts.hlines(distance) == []


def test_bars_stand_under_their_own_group(scripted, charts):
    """An earlier model listing its groups in another order still gets each bar under its group."""
    Given, calls = scripted(module, "FairnessTest")
    a = Given("A", {"g2": {"AIR": 0.2, "distance": 0.02}, "g1": {"AIR": 0.1, "distance": 0.01}},
              pd.DataFrame([[0.2, 0.1]], index=["AIR"], columns=["g2", "g1"]))
    b = Given("B", {"g1": {"AIR": 0.3, "distance": 0.03}, "g2": {"AIR": 0.4, "distance": 0.04}},
              pd.DataFrame([[0.3, 0.4]], index=["AIR"], columns=["g1", "g2"]))
    res = CompareFairness(DS, [a, b]).run({"g": {}}, metric="AIR", threshold=0)
    assert res.options["fairness"]["xAxis"][0]["data"] == ["g1", "g2"]
    assert charts.bars(res.options["fairness"]) == {"A": {"g1": 0.1, "g2": 0.2}, "B": {"g1": 0.3, "g2": 0.4}}
    assert charts.bars(res.options["distance"]) == {"A": {"g1": 0.01, "g2": 0.02}, "B": {"g1": 0.03, "g2": 0.04}}
    assert charts.hlines(res.options["fairness"]) == [0]   # 0 is a threshold; only None draws no line
    assert res.options["fairness"]["yAxis"][0]["name"] == "AIR"
    assert calls[0] == ("A", {"group_config": {"g": {}}, "favorable_label": 1, "dataset": "test", "metric": "AIR",
                              "threshold": 0})


def test_results_the_charts_cannot_read(scripted):
    Given, _ = scripted(module, "FairnessTest")
    table = pd.DataFrame([[0.5]], index=["AIR"], columns=["g"])
    with pytest.raises(KeyError, match="distance"):
        CompareFairness(DS, [Given("A", {"g": {"AIR": 0.5}}, table)]).run({})
    with pytest.raises(AttributeError):
        CompareFairness(DS, [Given("A", None, table)]).run({})
