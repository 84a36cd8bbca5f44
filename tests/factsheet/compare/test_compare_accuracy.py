from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from veltora.factsheet.compare import accuracy as module
from veltora.factsheet.compare.accuracy import CompareAccuracyTable
from veltora.factsheet.diagnose.accuracy import AccuracyTable

DS = SimpleNamespace(name="scripted")


@pytest.mark.parametrize("kw", [{}, {"train_dataset": "main", "metric": ("R2", "MSE")}], ids=["defaults", "chosen"])
def test_models_side_by_side(task_case, charts, kw):
    ds, models = task_case
    if "metric" in kw and ds.name == "SimuCredit":
        kw = dict(kw, metric=["ACC", "AUC"])
    res = CompareAccuracyTable(ds, models).run(**kw)
    names = [m.name for m in models]
    train, test = kw.get("train_dataset", "train"), "test"
    assert (res.key, res.data, res.model) == ("compare_accuracy_table", ds.name, names)
    assert res.inputs == {"metric": kw.get("metric"), "test_dataset": test, "train_dataset": train}
    singles = [AccuracyTable(ds, m).run(**kw) for m in models]
    assert list(res.value) == names
    for m, single in zip(models, singles):
        assert res.value[m.name] == single.value
    pd.testing.assert_frame_equal(res.table, pd.concat([s.table for s in singles], axis=1, keys=names))
    assert res.table.columns.get_level_values(0).unique().tolist() == names

    metrics = list(singles[-1].value)
    assert list(res.options) == metrics
    for metric, option in res.options.items():
        assert option["title"]["text"] == "Accuracy Comparison"
        assert option["yAxis"][0]["name"] == metric
        assert option["xAxis"][0]["data"] == names and option["xAxis"][0]["axisLabel"]["rotate"] == 45
        assert option["tooltip"]["precision"] == 4 and option["legend"]["show"]
        assert charts.bars(option) == {split: {m.name: pytest.approx(res.value[m.name][metric][split]) for m in models}
                                       for split in (train, test)}


def test_one_split_for_both(credit, credit_models, charts):
    res = CompareAccuracyTable(credit, credit_models[:1]).run(train_dataset="test", test_dataset="test", metric="AUC")
    assert res.inputs == {"metric": "AUC", "test_dataset": "test", "train_dataset": "test"}
    assert charts.bars(res.options["AUC"]) == {"test": {"XGB": pytest.approx(res.value["XGB"]["AUC"]["test"])}}
    assert res.table.columns.tolist() == [("XGB", "test")]


def test_metrics_come_from_the_last_model(scripted):
    Given, calls = scripted(module, "AccuracyTable")
    first = {"AUC": {"train": 0.9, "test": 0.8}, "ACC": {"train": 0.7, "test": 0.6}}
    last = {"ACC": {"train": 0.5, "test": 0.4}}
    table = pd.DataFrame({"train": [0.5], "test": [0.4]}, index=["ACC"])
    res = CompareAccuracyTable(DS, [Given("A", first, table), Given("B", last, table)]).run(metric=["ACC"])
    assert list(res.options) == ["ACC"] and res.value["A"] is first
    assert calls == [(n, {"train_dataset": "train", "test_dataset": "test", "metric": ["ACC"]}) for n in "AB"]
    # A metric the last model reports and an earlier one lacks cannot be charted.
    with pytest.raises(KeyError, match="AUC"):
        CompareAccuracyTable(DS, [Given("B", last, table), Given("A", first, table)]).run()
    with pytest.raises(KeyError, match="train"):
        CompareAccuracyTable(DS, [Given("A", {"ACC": {"test": 0.1}}, table)]).run()


def test_scores_missing_from_a_model_are_empty_bars(scripted, charts):
    Given, _ = scripted(module, "AccuracyTable")
    table = pd.DataFrame({"train": [1.0], "test": [2.0]}, index=["MSE"])
    res = CompareAccuracyTable(DS, [Given("A", {"MSE": {"train": None, "test": np.nan}}, table),
                                          Given("B", {"MSE": {"train": 1.0, "test": 2.0}}, table)]).run()
    assert charts.bars(res.options["MSE"]) == {"train": {"A": None, "B": 1.0}, "test": {"A": None, "B": 2.0}}
