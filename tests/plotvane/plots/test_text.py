"""text: one text item per position, with shared or per-item colours and sizes."""
import numpy as np
import pytest

import veltora.plotvane as pv


@pytest.mark.parametrize("color, fontsize, expected", [
    ("#000000", 14, [("#000000", 14)] * 3),
    ("red", 20, [("red", 20)] * 3),
    (["r", "g", "b"], [10, 12, 14], [("r", 10), ("g", 12), ("b", 14)]),
    (np.array(["r", "g", "b"]), True, [("r", True), ("g", True), ("b", True)]),
])
def test_items(color, fontsize, expected):
    s, = pv.text(["a", "b", "c"], [1.5, 2.5, 3], [1, 2, 3], color=color, fontsize=fontsize).series
    assert [d["value"] for d in s.data] == [["a", 1.5], ["b", 2.5], ["c", 3.0]]
    assert [(d["label"]["color"], d["label"]["fontSize"]) for d in s.data] == expected
    assert [(d["name"], d["label"]["formatter"]) for d in s.data] == [(1, "{b}"), (2, "{b}"), (3, "{b}")]
    assert (s.type_, s.silent, s.symbolSize, s.is_text) == ("scatter", True, 0, True)


def test_axes_cover_every_text():
    option = pv.text([1.0, 50.0], [2.0, -30.0], ["first", "second"]).render()
    x = option["xAxis"][0] if isinstance(option["xAxis"], list) else option["xAxis"]
    y = option["yAxis"][0] if isinstance(option["yAxis"], list) else option["yAxis"]
    assert x["min"] <= 1.0 and x["max"] >= 50.0 and y["min"] <= -30.0 and y["max"] >= 2.0


def test_short_inputs_fail():
    with pytest.raises(ValueError, match="'color' must be one value for all texts or one per text"):
        pv.text([1, 2], [1, 2], ["a", "b"], color=["red"])
    with pytest.raises(TypeError, match="argument 'fontsize' must be an int or one int per text, got 'abc'"):
        pv.text(["a", "b", "c"], [1, 2, 3], [1, 2, 3], fontsize="abc")  # not one size per letter
