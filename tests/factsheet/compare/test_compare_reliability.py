import pytest

from veltora.factsheet.compare.reliability import CompareReliability
from veltora.factsheet.diagnose.reliability import ReliabilityTest


def test_models_side_by_side(task_case):
    ds, models = task_case
    kw = dict(alpha=0.2, width_threshold=0.3, precision=2, random_state=1)
    res = CompareReliability(ds, models).run(**kw)
    assert (res.key, res.data, res.model) == ("compare_reliability", ds.name, [m.name for m in models])
    assert list(res.value) == [m.name for m in models]
    tables = {}
    for m in models:
        single = ReliabilityTest(ds, m).run(**kw)
        assert res.value[m.name] == single.value
        tables[m.name] = single.table.iloc[0].tolist()
    assert res.table.columns.tolist() == [(m.name, c) for m in models for c in ("Avg.Width", "Avg.Coverage")]
    assert res.table.index.tolist() == [0]
    width, coverage = res.options["series"]
    assert res.options["xAxis"][0]["data"] == [m.name for m in models]
    assert (width["name"], coverage["name"], coverage["yAxisIndex"]) == ("Avg.Width", "Avg.Coverage", 1)
    assert [[w, c] for w, c in zip(width["data"], coverage["data"])] == [tables[m.name] for m in models]
    target = coverage.get("markLine", {}).get("data", [{}])[0].get("yAxis")
    assert target == (pytest.approx(0.8) if ds.task_type == "regression" else None)
    assert res.inputs == {"alpha": 0.2, "max_depth": 5, "precision": 2, "random_state": 1, "test_dataset": "test",
                          "test_size": 0.5, "train_dataset": "test", "width_threshold": 0.3}


@pytest.mark.parametrize("models, kwargs, error, message", [
    ([], {}, ValueError, "non-empty list of models"),
    ([], dict(max_depth=2.0), TypeError, r"Argument 'max_depth' has incorrect type \(expected int, got float\)"),
    (["m"], dict(alpha=1.5), ValueError, r"alpha must be in \(0, 1\]"),
])
def test_refused_before_any_data(untouchable, models, kwargs, error, message):
    with pytest.raises(error, match=message):
        CompareReliability(untouchable("regression"), [untouchable() for _ in models]).run(**kwargs)


def test_chart_draws(browser, regression, regression_models):
    browser.assert_draws(CompareReliability(regression, regression_models).run().options)
