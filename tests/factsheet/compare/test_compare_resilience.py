from types import SimpleNamespace

import pandas as pd
import pytest

from veltora.factsheet.compare import resilience as module
from veltora.factsheet.compare.resilience import CompareResilience
from veltora.factsheet.diagnose.resilience import ResilienceTest

DS = SimpleNamespace(name="scripted")


@pytest.mark.parametrize("kw", [{}, {"method": "worst-cluster", "n_clusters": 4, "random_state": 2, "dataset": "train"}],
                         ids=["defaults", "chosen"])
def test_models_side_by_side(task_case, charts, kw):
    ds, models = task_case
    res = CompareResilience(ds, models).run(**kw)
    names = [m.name for m in models]
    full = {"dataset": "test", "method": "worst-sample", "metric": None, "n_clusters": 10, "random_state": 0, **kw}
    assert (res.key, res.data, res.model) == ("compare_resilience", ds.name, names)
    assert res.inputs == full and list(res.inputs) == sorted(full)
    singles = [ResilienceTest(ds, m).run(**full) for m in models]
    assert list(res.value) == names
    for m, single in zip(models, singles):
        assert res.value[m.name] == single.value
    pd.testing.assert_frame_equal(res.table, pd.concat([s.table for s in singles], axis=1, keys=names))

    o = res.options
    assert charts.lines(o) == {m.name: [[f, pytest.approx(e["score"])] for f, e in sorted(res.value[m.name].items())]
                               for m in models}
    assert o["title"]["text"] == "Resilience Performance" and o["xAxis"][0]["name"] == "Fractions of Worst Samples"
    metric = singles[0].table.columns[0]  # no metric given: the axis names the one the tests settled on
    assert o["yAxis"][0]["name"] == metric and o["tooltip"]["precision"] == 4 and o["legend"]["show"]


def test_each_model_keeps_its_own_fractions(scripted, charts):
    Given, calls = scripted(module, "ResilienceTest")
    a = Given("A", {0.3: {"score": 3.0}, 0.1: {"score": 1.0}}, pd.DataFrame({"MSE": [3.0, 1.0]}, index=[0.3, 0.1]))
    b = Given("B", {0.2: {"score": 2.0}}, pd.DataFrame({"MSE": [2.0]}, index=[0.2]))
    res = CompareResilience(DS, [a, b]).run(metric="MSE")
    assert charts.lines(res.options) == {"A": [[0.1, 1.0], [0.3, 3.0]], "B": [[0.2, 2.0]]}
    assert res.options["yAxis"][0]["name"] == "MSE"
    assert sorted(res.table.index) == [0.1, 0.2, 0.3] and res.table.columns.tolist() == [("A", "MSE"), ("B", "MSE")]
    assert calls[1] == ("B", {"dataset": "test", "metric": "MSE", "method": "worst-sample", "n_clusters": 10,
                              "random_state": 0})
    # One model: its points keep the order of its value.
    assert charts.lines(CompareResilience(DS, [a]).run().options) == {"A": [[0.3, 3.0], [0.1, 1.0]]}


def test_a_model_without_a_table_is_left_out_of_it(scripted):
    Given, _ = scripted(module, "ResilienceTest")
    a = Given("A", {0.1: {"score": 1.0}}, None)
    b = Given("B", {0.1: {"score": 2.0}}, pd.DataFrame({"MSE": [2.0]}, index=[0.1]))
    res = CompareResilience(DS, [a, b]).run()
    assert list(res.value) == ["A", "B"] and res.table.columns.tolist() == [("B", "MSE")]
    assert res.options["yAxis"][0]["name"] == "MSE"
    with pytest.raises(KeyError, match="score"):
        CompareResilience(DS, [Given("A", {0.1: {"MSE": 1.0}}, None)]).run()
