"""lollipane: signed bars, stems, the symmetric value axis and the second category axis."""
import numpy as np
import pytest

import veltora.plotvane as pv

X, Y = ["a", "b", "c"], [-2, 0, 3]


def limits(fig):
    axis = fig.render()["xAxis"]
    axis = axis[0] if isinstance(axis, list) else axis
    return axis["min"], axis["max"]


def test_bars_by_sign():
    fig = pv.lollipane(X, Y)
    neg, pos = fig.series
    assert neg.data == [[-2, "a"], [0, "b"], [0, "c"]] and pos.data == [[0, "a"], [0, "b"], [3, "c"]]
    assert (neg.color, pos.color, neg.name_, neg.stack, neg.x_value) == ("#1f77b4", "#ff7f0e", "effect", "total", X)
    assert len(fig.yAxis) == 1


@pytest.mark.parametrize("stems, symmetric, expected", [
    (False, True, (-3.3, 3.3)), (False, False, (-2.2, 3.3)), (True, True, (-4.4, 4.4)), (True, False, (-2.2, 4.4)),
])
def test_value_axis_limits(stems, symmetric, expected):
    kw = {"stem_value0": [-0.5, 0, 0], "stem_value1": [0, 0, 4]} if stems else {}
    assert limits(pv.lollipane(X, Y, symmetric=symmetric, **kw)) == pytest.approx(expected)


def test_stems_and_second_axis():
    fig = pv.lollipane(X, Y, stem_value0=[-0.5, 0, 0], stem_value1=[0, 0, 4], value=np.array([1.23456789, 2.0, 3.5]))
    stems = fig.series[2:]
    assert [s.data for s in stems] == [[[0, 0], [-0.5, 0]], [[0, 1], [0, 1]], [[0, 2], [0, 2]],
                                       [[0, 0], [0, 0]], [[0, 1], [0, 1]], [[0, 2], [4, 2]]]
    assert [s.color for s in stems] == ["#27ae60"] * 3 + ["#e74c3c"] * 3
    assert len(fig.yAxis) == 2
    option = fig.render()
    assert [a["data"] for a in option["yAxis"]][0] == X
    assert option["yAxis"][1]["data"][0] == pytest.approx(1.2346)
    with pytest.raises(TypeError):
        pv.lollipane(X, Y, stem_value0=[1, 2, 3])
