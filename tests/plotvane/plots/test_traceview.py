"""traceview: groups, the order of each group's points and the series settings."""
import numpy as np
import pytest

import veltora.plotvane as pv


@pytest.mark.parametrize("x, y, label, kw, expected", [
    ([3, 1, 2], [1, 2, 3], None, {}, [(None, [[3, 1], [1, 2], [2, 3]])]),
    ([3, 1, 2], [1, 2, 3], "A", {}, [("A", [[3, 1], [1, 2], [2, 3]])]),
    ([3, 1, 2, 0], [1, 2, 3, 4], ["b", "a", "b", "a"], {}, [("b", [[2, 3], [3, 1]]), ("a", [[0, 4], [1, 2]])]),
    ([3, 1, 2, 0], [1, 2, 3, 4], [1, 2, 1, 2], {"same_x": True}, [("1", [[2, 3], [3, 1]]), ("2", [[0, 4], [1, 2]])]),
    (["q", "p", "p", "q"], [1, 2, 3, 4], ["A", "A", "B", "B"], {}, [("A", [["q", 1], ["p", 2]]), ("B", [["p", 3], ["q", 4]])]),
    (["p", "q", "r", "r", "p", "q", "s"], [1, 2, 3, 4, 5, 6, 7], ["A"] * 3 + ["B"] * 4, {"same_x": True},
     [("A", [["p", 1], ["q", 2], ["r", 3]]), ("B", [["p", 5], ["q", 6], ["r", 4]])]),
])
def test_points_of_each_group(x, y, label, kw, expected):
    assert [(s.name_, s.data) for s in pv.traceview(x, y, label, **kw).series] == expected


def test_series_settings():
    s, = pv.traceview([1, 2], [3, 4], color="red", fill_area=1, symbol="circle", symbol_size=6, line_type="dashed",
                      sorted_axis=True, step="end").series
    assert (s.type_, s.areaStyle, s.symbol, s.lineStyle, s.sorted_axis, s.symbolSize, s.step) == \
        ("line", {}, "circle", {"type": "dashed"}, True, 6, "end")
    assert getattr(s, "color", None) is None
    assert pv.traceview([1], [2], fill_area="").series[0].areaStyle is None


def test_errors():
    with pytest.raises(IndexError, match="group 'B' has no row at x 'q'"):
        pv.traceview(["p", "q", "p"], [1, 2, 3], ["A", "A", "B"], same_x=True)
    with pytest.raises(IndexError):
        pv.traceview([], [])
    for kw, name, expected in [({"symbol": None}, "symbol", "str"), ({"symbol_size": 4.0}, "symbol_size", "int"),
                               ({"symbol_size": True}, "symbol_size", "int"), ({"line_type": None}, "line_type", "str"),
                               ({"step": 1}, "step", "str")]:
        with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type \\(expected {expected},"):
            pv.traceview([1], [2], **kw)
