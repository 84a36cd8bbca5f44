"""Parallel coordinates: axis ranges written into the caller's axes, line items, emphasis, checks, drawing."""
import gc
import importlib
import json

import numpy as np
import pandas as pd
import pytest

from veltora import plotvane
from veltora.plotvane.plot.utils import auto_lim

parallel = plotvane.parallel
module = importlib.import_module("veltora.plotvane.plot.plots.railview")


def items_by_hand(data, labels=None):
    """The line items as the row-by-row loop gives them."""
    data = np.asarray(data)
    labels = None if labels is None else np.asarray(labels)
    return [{"value": row.tolist()} if labels is None else {"name": labels[i], "value": row.tolist()}
            for i, row in enumerate(data)]


def same_items(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert list(g) == list(e)
        assert [type(v) for v in g["value"]] == [type(v) for v in e["value"]], (g, e)
        assert str(g) == str(e)


def test_value_axes_get_their_column_range_in_the_callers_dicts():
    data = np.array([[1.0, 0, 5, 9], [3.0, 1, 7, 8], [2.0, 0, 6, 7]])
    axes = [{"dim": 0, "name": "a"}, {"dim": 1, "name": "b", "type": "category", "data": [0, 1]},
            {"dim": 2, "type": "value", "min": 0, "max": 10}, {"dim": 3}, {"dim": 4, "name": "beyond the data"}]
    fig = parallel(data, axes)
    assert fig.parallelAxis is axes
    for k in (0, 2, 3):
        assert (axes[k]["min"], axes[k]["max"]) == auto_lim(data[:, k])
    assert list(axes[0]) == ["dim", "name", "min", "max"]
    assert axes[1] == {"dim": 1, "name": "b", "type": "category", "data": [0, 1]}
    assert axes[4] == {"dim": 4, "name": "beyond the data"}
    assert fig.xAxis == [] and fig.yAxis == []
    opt = fig.render()
    json.dumps(opt, allow_nan=False)
    assert opt["parallelAxis"] == axes and opt["xAxis"] == [] and opt["yAxis"] == []
    s = opt["series"][0]
    assert (s["type"], s["coordinateSystem"], s["lineStyle"]) == ("parallel", "parallel", {"width": 2})


_RNG = np.random.default_rng(3)
_FLOATS = _RNG.normal(size=(6, 3))
_FLOATS[2, 1] = np.nan


@pytest.mark.parametrize("data", [
    _FLOATS,
    _FLOATS.astype(np.float32),
    np.arange(12, dtype=np.int64).reshape(4, 3) * 2 ** 40,
    _RNG.normal(size=(4, 2)) > 0,
    np.arange(20, dtype=np.uint16).reshape(5, 4)[:, ::2],
    np.array([[1, "a"], [2.5, "b"]], dtype=object),
    np.array([["x", "y"], ["z", "w"]]),
    pd.DataFrame({"v": [1.5, 2.5, 3.5], "c": ["a", "b", "a"]}),
], ids=["float NaN", "float32", "int64", "bool", "uint16 strided", "object mixed", "text", "frame mixed"])
@pytest.mark.parametrize("named", [False, True], ids=["unnamed", "named"])
def test_line_items_match_the_row_by_row_values_and_types(data, named):
    n = len(data)
    labels = [f"row {i}" for i in range(n)] if named else None
    axes = [{"dim": k, "type": "category"} for k in range(np.asarray(data).shape[1])]
    fig = parallel(data, axes, labels)
    same_items(fig.series[0].data, items_by_hand(data, labels))
    json.dumps(fig.render(), allow_nan=False)


@pytest.mark.parametrize("emphasis, disabled", [(True, False), (False, True), (0, True), ("yes", False), ([], True)])
def test_emphasis_is_switched_off_by_its_truth_value(monkeypatch, emphasis, disabled):
    calls = []
    real = module.Railstrand
    monkeypatch.setattr(module, "Railstrand", lambda **kw: calls.append(kw) or real(**kw))
    parallel(np.eye(2), [{}, {}], emphasis=emphasis)
    (kw,) = calls
    assert list(kw) == ["data", "emphasis", "lineStyle"]
    assert kw["emphasis"] == {"disabled": disabled, "lineStyle": {"color": "red"}}
    assert type(kw["emphasis"]["disabled"]) is bool and kw["lineStyle"] == {"width": 2}


@pytest.mark.parametrize("call, error, message", [
    (lambda: parallel(np.eye(2), None), TypeError,
     r"Argument 'axis_list' has incorrect type \(expected list, got NoneType\)"),
    (lambda: parallel(np.eye(2), ({}, {})), TypeError,
     r"Argument 'axis_list' has incorrect type \(expected list, got tuple\)"),
    (lambda: parallel(np.eye(3), [{}, {}]), ValueError, "'axis_list' holds 2 axes for the 3 columns of 'data'"),
    (lambda: parallel(np.arange(3.0), [{}]), ValueError, r"'data' must be a table of rows .* shape \(3,\)"),
], ids=["None", "tuple", "too few axes", "one-dimensional"])
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_only_rows_of_numbers_are_left_out_of_the_collectors_passes():
    items = parallel(np.eye(3), [{}, {}, {}]).series[0].data
    assert not any(gc.is_tracked(it["value"]) for it in items)
    items = parallel(np.array([[1, "a"], [2, "b"]], dtype=object), [{}, {"type": "category"}]).series[0].data
    assert all(gc.is_tracked(it["value"]) for it in items)


def test_collector_is_back_on_after_a_failing_line(monkeypatch):
    class Labels:
        def __getitem__(self, i):
            if i == 2:
                raise KeyError("no name for row 2")
            return f"row {i}"

    monkeypatch.setattr(module, "check_input", lambda items: [np.eye(4), Labels()])
    assert gc.isenabled()
    with pytest.raises(KeyError, match="no name for row 2"):
        parallel(np.eye(4), [{}, {}, {}, {}], labels=None)
    assert gc.isenabled()


def test_parallel_with_a_category_axis_draws(browser):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"age": rng.integers(20, 70, 40), "grade": rng.choice(list("abc"), 40),
                          "score": rng.normal(size=40)})
    axes = [{"dim": 0, "name": "age"}, {"dim": 1, "name": "grade", "type": "category", "data": ["a", "b", "c"]},
            {"dim": 2, "name": "score"}]
    browser.assert_draws(parallel(frame, axes, labels=[f"p{i}" for i in range(40)]).render(),
                         parallel(rng.normal(size=(50, 4)), [{"dim": k} for k in range(4)], emphasis=False).render())
