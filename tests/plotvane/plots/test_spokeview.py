"""Radar: groups in order of first appearance, values lined up with the first group's axes, colours, drawing."""
import importlib
import json

import numpy as np
import pandas as pd
import pytest

from veltora import plotvane

spokeview = plotvane.spokeview
module = importlib.import_module("veltora.plotvane.plot.plots.spokeview")


def items(fig):
    return fig.series[0].data


def indicators(fig):
    return [i["name"] for i in fig.render()["radar"]["indicator"]]


@pytest.mark.parametrize("x, y, label, names, axes, values", [
    (["p", "p", "q", "q"], [1, 2, 3, 4], ["b", "a", "b", "a"], ["b", "a"], ["p", "q"], [[1, 3], [2, 4]]),
    (["p", "q", "r", "r", "p", "q"], [1, 2, 3, 30, 10, 20], list("AAABBB"), ["A", "B"], ["p", "q", "r"],
     [[1, 2, 3], [10, 20, 30]]),
    (["p", "q", "q", "s", "p"], [1, 2, 20, 99, 10], list("AABBB"), ["A", "B"], ["p", "q"], [[1, 2], [10, 20]]),
    (["p", "q", "p", "p", "q"], [1, 2, 3, 10, 20], list("AAABB"), ["A", "B"], ["p", "q", "p"],
     [[1, 2, 1], [10, 20, 10]]),
    ([3, 1, 2], [0.5, np.nan, 2.5], ["g", "g", "g"], ["g"], ["3", "1", "2"], [[0.5, np.nan, 2.5]]),
], ids=["first appearance", "reordered", "extra axis dropped", "repeated axis", "one group"])
def test_groups_and_alignment(x, y, label, names, axes, values):
    fig = spokeview(x, y, label)
    assert [it["name"] for it in items(fig)] == names
    assert indicators(fig) == axes
    assert str([it["value"] for it in items(fig)]) == str(values)
    assert all(it["lineStyle"] == {} and list(it) == ["name", "value", "lineStyle"] for it in items(fig))
    json.dumps(fig.render(), allow_nan=False)


def test_values_are_each_groups_first_row_per_axis():
    rng = np.random.default_rng(4)
    axes = [f"m{k}" for k in range(6)]
    frame = pd.DataFrame({"x": np.tile(axes, 12), "label": np.repeat([f"g{k}" for k in (3, 1, 2, 0)], 18)})
    frame["y"] = rng.normal(size=len(frame))
    frame.loc[5, "y"] = np.nan
    frame = frame.sample(frac=1, random_state=1).reset_index(drop=True)
    first = frame.groupby(["label", "x"]).nth(0).set_index(["label", "x"])["y"]
    groups = list(dict.fromkeys(frame["label"]))
    stand = frame["x"][frame["label"] == groups[0]].tolist()
    fig = spokeview(frame["x"], frame["y"], frame["label"])
    assert [it["name"] for it in items(fig)] == groups and indicators(fig) == stand
    for it in items(fig):
        expected = [first[(it["name"], s)] for s in stand]
        np.testing.assert_array_equal(it["value"], expected)


def test_names_keep_the_label_type_and_colours_follow_the_groups():
    fig = spokeview([1, 2, 1, 2], [5, 6, 7, 8], [20, 20, 10, 10], color=["red", "blue", "unused"])
    names = [it["name"] for it in items(fig)]
    assert names == [20, 10] and all(isinstance(n, np.integer) for n in names)
    assert [it["lineStyle"] for it in items(fig)] == [{"color": "red"}, {"color": "blue"}]
    assert [it["value"] for it in items(fig)] == [[5, 6], [7, 8]]


@pytest.mark.parametrize("call, error, message", [
    (lambda: spokeview([1], [1], ["a"], color=("red",)), TypeError,
     r"Argument 'color' has incorrect type \(expected list, got tuple\)"),
    (lambda: spokeview([1], [1], ["a"], color=np.array(["red"])), TypeError, r"expected list, got numpy.ndarray"),
    (lambda: spokeview(["p", "q", "p"], [1, 2, 3], ["a", "a", "b"]), IndexError, "'b' has no row for the axis 'q'"),
    (lambda: spokeview(["p", "p"], [1, 2], ["a", "b"], color=["red"]), ValueError, "'color' holds 1 colours for 2 groups"),
    (lambda: spokeview([], [], []), IndexError, "at least one row"),
], ids=["tuple colours", "array colours", "missing axis", "too few colours", "no rows"])
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_series_and_radar(monkeypatch):
    calls = []
    real = module.Spokestrand
    monkeypatch.setattr(module, "Spokestrand", lambda **kw: calls.append(kw) or real(**kw))
    opt = spokeview(["p", "q", "r"], [1, 2, 3], ["a"] * 3).render()
    assert [list(kw) for kw in calls] == [["data"]]
    assert opt["series"][0]["type"] == "radar" and len(opt["radar"]["indicator"]) == 3


def test_radar_draws(browser):
    x = np.tile(["speed", "power", "range", "cost", "weight"], 3)
    y = np.random.default_rng(0).uniform(1, 10, size=15)
    label = np.repeat(["alpha", "beta", "gamma"], 5)
    browser.assert_draws(spokeview(x, y, label).render(),
                         spokeview(x, y, label, color=["#c23531", "#2f4554", "#61a0a8"]).render())
