"""Chart series: construction tables, the hand-over to the series base, axis records and Property."""
import inspect

import numpy as np
import pytest

from veltora.plotvane.plot import utils
from veltora.plotvane.plot.config import DEFAULT_SQUENCIAL_PALETTE
from veltora.plotvane.plot.series import (Columnstrand, Dotstrand, Glowgrid, PictorialColumnstrand, Property,
                                          SeriesBase, Tracestrand, Whiskerstrand)
from veltora.plotvane.plot.series import base as base_module

from series_keys import COMMON, COMMON_DEFAULTS, LEADING

# class, module, type, easing, parameters after the leading block (name: default), store order of own options
TABLES = [
    (Tracestrand, "tracestrand", "line", "linear", LEADING + [
        "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset", "showSymbol", "showAllSymbol",
        "connectNulls", "triggerLineEvent", "step", "endlabel", "smooth", "smoothMonotone", "color", "xlim", "ylim",
        "sorted_axis", "tooltip_trigger"],
     {"symbol": "emptyCircle", "coordinateSystem": "cartesian2d", "symbolSize": 4, "symbolRotate": None,
      "symbolKeepAspect": None, "symbolOffset": [0, 0], "showSymbol": True, "showAllSymbol": "auto",
      "connectNulls": None, "triggerLineEvent": None, "step": None, "endlabel": None, "smooth": None,
      "smoothMonotone": None, "xlim": None, "ylim": None, "sorted_axis": None, "tooltip_trigger": "axis"}),
    (Columnstrand, "columnstrand", "bar", "cubicOut", LEADING[:3] + ["color"] + LEADING[3:] + [
        "roundCap", "realtimeSort", "showBackground", "backgroundStyle", "barWidth", "barMaxWidth", "barMinWidth",
        "barMinHeight", "barMinAngle", "barGap", "barCategoryGap", "large", "largeThreshold", "progressive",
        "progressiveThreshold", "progressiveChunkMode", "orient", "x_value", "tooltip_type", "hist", "data_value"],
     {"roundCap": None, "coordinateSystem": "cartesian2d", "realtimeSort": None, "showBackground": None,
      "backgroundStyle": None, "barWidth": None, "barMaxWidth": None, "barMinWidth": None, "barMinHeight": None,
      "barMinAngle": None, "barGap": "30%", "barCategoryGap": "20%", "large": None, "largeThreshold": 400,
      "progressive": 5000, "progressiveThreshold": 3000, "progressiveChunkMode": "mod", "orient": None,
      "x_value": None, "tooltip_type": "axis", "hist": False, "data_value": None}),
    (Dotstrand, "dotstrand", "scatter", "cubicOut", LEADING + [
        "geoIndex", "calendarIndex", "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset",
        "large", "largeThreshold", "progressive", "progressiveThreshold", "color", "data_dict", "is_text",
        "ignore_axis"],
     {"geoIndex": None, "calendarIndex": None, "coordinateSystem": "cartesian2d", "symbol": "circle",
      "symbolSize": 10, "symbolRotate": None, "symbolKeepAspect": None, "symbolOffset": [0, 0], "large": None,
      "largeThreshold": 2000, "progressive": 400, "progressiveThreshold": 3000, "data_dict": None, "is_text": False,
      "ignore_axis": False}),
    (Glowgrid, "glowgrid", "heatmap", "cubicOut", LEADING + [
        "geoIndex", "calendarIndex", "pointSize", "blurSize", "minOpacity", "maxOpacity", "progressive",
        "progressiveThreshold", "colsize", "extent", "map_range", "hierarchical_sorted_idx", "row_names",
        "col_names", "huescale_type"],
     {"geoIndex": None, "coordinateSystem": "cartesian2d", "calendarIndex": None, "pointSize": 20, "blurSize": 10,
      "minOpacity": None, "maxOpacity": 1, "progressive": 400, "progressiveThreshold": 3000, "colsize": None,
      "extent": None, "huescale_type": "continuous", "map_range": None, "hierarchical_sorted_idx": None,
      "row_names": None, "col_names": None}),
    (Whiskerstrand, "whiskerstrand", "boxplot", "cubicOut", LEADING + [
        "hoverAnimation", "layout", "boxWidth", "x_value", "orient", "y_lim"],
     {"hoverAnimation": True, "coordinateSystem": "cartesian2d", "layout": None, "boxWidth": None, "x_value": None,
      "orient": None, "y_lim": None}),
    (PictorialColumnstrand, "miscstrand", "pictorialBar", "cubicOut",
     LEADING[:13] + ["symbolPosition", "symbolSize", "barGap"] + LEADING[13:] + ["hoverAnimation", "layout"],
     {"hoverAnimation": True, "coordinateSystem": "cartesian2d", "layout": None, "symbolPosition": "end",
      "symbolSize": 8, "barGap": None}),
]
IDS = [t[0].__name__ for t in TABLES]


@pytest.fixture
def recording_base(record_series_base):
    """Replace every series module's SeriesBase with one that records the keywords it gets, in order."""
    return record_series_base(t[1] for t in TABLES)


@pytest.mark.parametrize("cls, module, type_, easing, params, own", TABLES, ids=IDS)
def test_construction_table(cls, module, type_, easing, params, own, recording_base):
    sig = inspect.signature(cls)
    assert list(sig.parameters) == params
    assert len(cls.__init__.__defaults__) == len(params)
    assert cls.__init__.__kwdefaults__ is None
    assert cls.__bases__ == (SeriesBase,)

    s = cls()
    (args, passed), = recording_base
    assert args == ()
    common = [k for k in COMMON if k in params]
    assert [k for k, _ in passed] == common                       # the fixed call order
    expected = {k: COMMON_DEFAULTS.get(k) for k in common}
    expected.update(type_=type_, animationEasing=easing)
    assert dict(passed) == expected
    # Own options are stored after the base call, in their own order, and never reach the base.
    assert list(vars(s))[-len(own):] == list(own)
    assert {k: getattr(s, k) for k in own} == own
    assert "coordinateSystem" not in dict(passed)


@pytest.mark.parametrize("cls, module, type_, easing, params, own", TABLES, ids=IDS)
def test_arguments_bind_by_position_and_keyword(cls, module, type_, easing, params, own, recording_base):
    markers = [object() for _ in params]
    s = cls(*markers)
    passed = dict(recording_base[0][1])
    for name, marker in zip(params, markers):
        assert (passed[name] if name in passed else getattr(s, name)) is marker

    n = len(params)
    with pytest.raises(TypeError, match=rf"__init__\(\) takes at most {n + 1} positional arguments \({n + 2} given\)"):
        cls(*range(n + 1))
    with pytest.raises(TypeError, match=r"__init__\(\) got an unexpected keyword argument 'nonsense'"):
        cls(nonsense=1)
    with pytest.raises(TypeError, match="got multiple values for keyword argument 'type_'"):
        cls("a", type_="b")
    assert len(recording_base) == 1                           # failed bindings call nothing


@pytest.mark.parametrize("cls", [Glowgrid, Whiskerstrand, PictorialColumnstrand])
def test_series_without_color_refuse_it(cls):
    with pytest.raises(TypeError, match="unexpected keyword argument 'color'"):
        cls(color="red")


@pytest.mark.parametrize("cls", [Tracestrand, Dotstrand])
def test_list_defaults_are_made_once_and_shared(cls):
    a, b = cls(), cls()
    assert a.symbolOffset is b.symbolOffset == [0, 0]
    defaults = cls.__init__.__defaults__
    assert cls.__init__.__defaults__ is defaults
    assert defaults[list(inspect.signature(cls).parameters).index("symbolOffset")] is a.symbolOffset


def test_base_errors_pass_out_before_own_attributes(monkeypatch):
    class Failing(SeriesBase):
        def __init__(self, **kwargs):
            raise RuntimeError("base says no")

    from veltora.plotvane.plot.series import tracestrand
    monkeypatch.setattr(tracestrand, "SeriesBase", Failing)
    s = Tracestrand.__new__(Tracestrand)
    with pytest.raises(RuntimeError, match="base says no"):
        s.__init__()
    assert not hasattr(s, "symbol")


def test_property_record():
    p = Property()
    slots = ["title", "grid", "legend", "yAxis", "xAxis", "huescale", "toolbox", "tooltip", "brush", "dataZoom",
             "event", "graphic", "radar", "animation", "canvasdim"]
    assert vars(p) == dict.fromkeys(slots)
    block = {"type": "continuous"}
    assert Property(huescale=block).huescale is block
    assert vars(Property(*range(15))) == dict(zip(slots, range(15)))
    with pytest.raises(TypeError, match="at most 16 positional arguments"):
        Property(*range(16))
    assert Property.__bases__ == (object,)


@pytest.mark.parametrize("series, tooltip", [
    (Tracestrand(), {"trigger": "axis", "type": "line"}),
    (Tracestrand(tooltip_trigger=None), {"trigger": None, "type": "line"}),
    (Columnstrand(tooltip_type="item"), {"trigger": "item", "type": "cross"}),
    (Dotstrand(), {"trigger": "item", "type": "line"}),
])
def test_get_property_asks_for_a_tooltip(series, tooltip):
    first, second = series.get_property(), series.get_property()
    assert first is not second and first.tooltip is not second.tooltip
    assert list(first.tooltip.items()) == list(tooltip.items())
    assert all(v is None for k, v in vars(first).items() if k != "tooltip")


def test_box_and_pictorial_bar_ask_for_no_settings():
    assert not hasattr(Whiskerstrand, "get_property")
    assert not hasattr(PictorialColumnstrand, "get_property")
    with pytest.raises(TypeError, match=r"get_axis\(\) takes exactly 1 positional argument \(2 given\)"):
        PictorialColumnstrand().get_axis(1)


# --- line series -------------------------------------------------------------------------------------------

def lim(values, **kw):
    return utils.auto_lim(np.array(values), **kw)


@pytest.mark.parametrize("kwargs, x, y", [
    ({"data": [[3, 7]]}, {"axis_type": "value", "lim": lim([3]), "data": [3]},
     {"axis_type": "value", "data": [7], "lim": lim([7])}),
    ({"data": [["b", 1], ["a", 2], ["b", 3], ["c", 4]]}, {"axis_type": "category", "data": ["b", "a", "c"]},
     {"axis_type": "value", "data": [1, 2, 3, 4], "lim": lim([1, 2, 3, 4])}),
    ({"data": [["b", 1], ["a", 2], ["b", 3]], "sorted_axis": 1}, {"axis_type": "category", "data": ["a", "b"]},
     {"axis_type": "value", "data": [1, 2, 3], "lim": lim([1, 2, 3])}),
    ({"data": [["9", 1], ["10", 2]], "sorted_axis": True}, {"axis_type": "category", "data": ["10", "9"]}, None),
    ({"data": [["a", 1], [1, 2]]}, {"axis_type": "category", "data": ["a", "1"]}, None),
    ({"data": [[0, 1.5], [3.5, 2]]}, {"axis_type": "value", "lim": lim([0.0, 3.5]), "data": [0.0, 3.5]},
     {"axis_type": "value", "data": [1.5, 2.0], "lim": lim([1.5, 2.0])}),
    ({"data": [[True, 1], [False, 2]]}, {"axis_type": "value", "lim": lim([1, 0]), "data": [True, False]}, None),
    ({"data": [[1, 1], [None, 2]]}, {"axis_type": "value", "lim": lim([1, np.nan]), "data": [1, None]}, None),
    ({"data": [["a", 1], [None, 2]]}, {"axis_type": "value", "lim": (0.0, 1.0), "data": ["a", None]}, None),
    ({"data": [[1, 2, "extra"], [3, 4, "more"]], "xlim": [0, 10]},
     {"axis_type": "value", "lim": (0, 10), "data": [1, 3]}, {"axis_type": "value", "data": [2, 4], "lim": lim([2, 4])}),
    ({"data": [["a", 2], ["b", 3]], "xlim": (1, 2)}, {"axis_type": "category", "data": ["a", "b"]}, None),
    ({"data": [[2, 1], [1, 1]], "sorted_axis": True}, {"axis_type": "value", "lim": lim([2, 1]), "data": [2, 1]}, None),
    ({"data": [[0, "a"], [2.5, "a"]]}, {"axis_type": "value", "lim": lim([0.0, 2.5]), "data": [0.0, 2.5]},
     {"axis_type": "category", "data": ["a"]}),
    ({"data": np.array([[1, 2.5], [3, 4]])}, {"axis_type": "value", "lim": lim([1, 3]), "data": [1.0, 3.0]}, None),
])
def test_line_axes(kwargs, x, y):
    axis = Tracestrand(**kwargs).get_axis()
    assert list(axis) == ["x", "y"]
    assert list(axis["x"].items()) == list(x.items())
    if y is not None:
        assert list(axis["y"].items()) == list(y.items())


@pytest.mark.parametrize("data, xlim, error, message", [
    ([], None, IndexError, None),
    (None, None, IndexError, None),
    ([[1], [2]], None, IndexError, None),
    ([[1, 2]], (1, 2, 3), ValueError, r"too many values to unpack \(expected 2\)"),
    ([[1, 2]], (5,), ValueError, "need more than 1 value to unpack"),
    ([[1, 2]], (), ValueError, "need more than 0 values to unpack"),
    ([[1, 2]], 3, TypeError, None),
])
def test_line_axis_failures(data, xlim, error, message):
    with pytest.raises(error, match=message):
        Tracestrand(data=data, xlim=xlim).get_axis()


def test_native_and_numpy_routes_agree(monkeypatch):
    """Numeric rows skip numpy; a replaced auto_lim sees the column array numpy would have made."""
    from veltora.plotvane.plot.series import dotstrand, tracestrand
    rows = [[1, 2.5], [3, np.nan], [2, 4.0]]
    fast = Tracestrand(data=rows).get_axis(), Dotstrand(data=rows).get_axis()
    seen = []

    def spy(values, **kw):
        seen.append((values.dtype, values.tolist(), kw))
        return utils.auto_lim(values, **kw)

    monkeypatch.setattr(tracestrand, "auto_lim", spy)
    monkeypatch.setattr(dotstrand, "auto_lim", spy)
    slow = Tracestrand(data=rows).get_axis(), Dotstrand(data=rows).get_axis()
    assert repr(fast) == repr(slow)
    assert [(str(d), kw) for d, _, kw in seen] == [("int64", {}), ("float64", {}), ("int64", {"round_num": 4}),
                                                   ("float64", {"round_num": 4})]


def test_get_axis_reads_the_series_afresh_and_changes_nothing():
    rows = [["a", 1], ["b", 2]]
    s = Tracestrand(data=rows)
    before = dict(vars(s))
    first = s.get_axis()
    s.data = [[1, 2], [3, 4]]
    assert first["x"]["axis_type"] == "category" and s.get_axis()["x"]["axis_type"] == "value"
    assert rows == [["a", 1], ["b", 2]] and set(vars(s)) == set(before)


# --- bar series --------------------------------------------------------------------------------------------

FLOAT_ROWS = [[0.0, 3.0], [5.0, 1.0], [15.0, 2.0]]


@pytest.mark.parametrize("kwargs, record", [
    ({"data": FLOAT_ROWS}, {"y": {"axis_type": "value", "lim": lim([3, 1, 2], from_zero=True)},
                            "x": {"axis_type": "value", "lim": (-4.5, 19.5)}}),
    ({"data": FLOAT_ROWS, "stack": "total"}, {"y": {"axis_type": "value"}, "x": {"axis_type": "value", "lim": (-4.5, 19.5)}}),
    ({"data": FLOAT_ROWS, "hist": True, "stack": ""},
     {"y": {"axis_type": "value", "lim": lim([3, 1, 2], from_zero=True)}, "x": {"axis_type": "value", "lim": (-4.5, 19.5)}}),
    ({"data": [[2.0, 1], [2.0, 2], [3.0, 1]]}, {"y": {"axis_type": "value", "lim": lim([1, 2, 1], from_zero=True)},
                                               "x": {"axis_type": "value", "lim": pytest.approx((1.3, 3.7))}}),
    ({"data": [[1, 3], [2, 5]], "x_value": ["a", "b"]},
     {"y": {"axis_type": "value", "lim": lim([3, 5], from_zero=True)}, "x": {"axis_type": "category", "data": ["a", "b"]}}),
    ({"data": [[1, 3], [2, 5]], "x_value": ["a", "b"], "hist": True},
     {"y": {"axis_type": "value", "lim": lim([3, 5], from_zero=True)},
      "x": {"axis_type": "category", "data": ["a", "b"], "axisTick_align": True}}),
    ({"data": [["a", 3], ["b", -2]], "x_value": ["a", "b"], "orient": "Horizontal"},
     {"y": {"axis_type": "value", "lim": lim([3, -2], from_zero=True)}, "x": {"axis_type": "category", "data": ["a", "b"]}}),
    ({"data": FLOAT_ROWS, "orient": "horizontal"},
     {"x": {"axis_type": "value", "lim": lim([3, 1, 2])}, "y": {"axis_type": "category", "data": None}}),
    ({"data": [{"value": [9, 9]}], "data_value": [["a", 2]], "orient": "horizontal", "stack": "total", "x_value": ["a"]},
     {"x": {"axis_type": "value"}, "y": {"axis_type": "category", "data": ["a"]}}),
    # one bar on a float position: no spacing, so no widening, and the span rule gives a small window
    ({"data": [[2.5, 4.0]]}, {"y": {"axis_type": "value", "lim": lim([4], from_zero=True)},
                              "x": {"axis_type": "value", "lim": pytest.approx((2.49, 2.51))}}),
])
def test_bar_axes(kwargs, record):
    axis = Columnstrand(**kwargs).get_axis()
    assert list(axis) == list(record)
    assert axis == record
    for entry, expected in zip(axis.values(), record.values()):
        assert list(entry) == list(expected)
        if "lim" in entry:
            assert type(entry["lim"]) is tuple


def test_bar_position_range_against_numpy():
    rng = np.random.default_rng(5)
    for positions in (rng.normal(size=30).round(1), np.repeat(rng.uniform(size=5), 3), np.array([7.0, 7.0])):
        rows = np.column_stack([positions, rng.uniform(size=len(positions))])
        gaps = np.diff(np.sort(positions))
        w = gaps[gaps != 0].min() if (gaps != 0).any() else 0.0
        lo, hi = positions.min() - w / 2, positions.max() + w / 2
        span = (hi - lo) or 0.1
        assert Columnstrand(data=rows.tolist()).get_axis()["x"]["lim"] == pytest.approx((lo - span / 10, hi + span / 10))
    with pytest.raises(ValueError):
        Columnstrand(data=[[np.nan, 1.0], [2.0, 3.0]]).get_axis()


def test_bar_value_axis_includes_zero_and_reads_text_numbers():
    (lo, hi) = Columnstrand(data=[["a", 3], ["b", 5]], x_value=["a", "b"]).get_axis()["y"]["lim"]
    assert lo == 0 and hi >= 5
    assert Columnstrand(data=[["a", -3]]).get_axis()["y"]["lim"][1] == 0


def test_bar_category_data_is_the_series_own_object_and_auto_lim_always_runs(monkeypatch):
    from veltora.plotvane.plot.series import columnstrand
    calls = []
    monkeypatch.setattr(columnstrand, "auto_lim", lambda v, **kw: calls.append(kw) or [0, 1])
    labels = ["a"]
    s = Columnstrand(data=[[1, 2]], x_value=labels, stack="total")
    assert s.get_axis()["x"]["data"] is labels
    assert calls == [{"from_zero": True}]
    s.stack = None
    assert s.get_axis()["y"]["lim"] == (0, 1)


@pytest.mark.parametrize("kwargs, error", [
    ({}, IndexError), ({"data": []}, IndexError), ({"data": [1, 2, 3]}, IndexError),
])
def test_bar_axis_failures(kwargs, error):
    with pytest.raises(error):
        Columnstrand(**kwargs).get_axis()


# --- scatter series ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, record", [
    ({"data": [[1, 5], [3, 2]]}, {"x": {"axis_type": "value", "lim": lim([1, 3], round_num=4), "ignored": False},
                                  "y": {"axis_type": "value", "lim": lim([5, 2], round_num=4), "ignored": False}}),
    ({"data": [3, 5]}, {"x": {"axis_type": "value", "lim": lim([3], round_num=4), "ignored": False},
                        "y": {"axis_type": "value", "lim": lim([5], round_num=4), "ignored": False}}),
    ({"data": [["b", 1.5], ["a", 2.0], ["b", 0.5]], "ignore_axis": True},
     {"x": {"axis_type": "category", "data": ["a", "b"], "ignored": True},
      "y": {"axis_type": "value", "lim": lim([1.5, 2.0, 0.5], round_num=4), "ignored": True}}),
    ({"data": [["b", 1], [10, 2], ["a", 3]], "ignore_axis": "kept"},
     {"x": {"axis_type": "category", "data": ["10", "a", "b"], "ignored": "kept"},
      "y": {"axis_type": "value", "lim": lim([1, 2, 3], round_num=4), "ignored": "kept"}}),
    ({"data": [[True, 1, 9, "label"], [False, 2, 8, "other"]]},
     {"x": {"axis_type": "value", "lim": lim([1, 0], round_num=4), "ignored": False},
      "y": {"axis_type": "value", "lim": lim([1, 2], round_num=4), "ignored": False}}),
    # labelled points: every point places the axes, each coordinate keeps its own type
    ({"data": [{"value": [2, 3], "label": {}}, {"value": [9, 9], "label": {}}], "is_text": True},
     {"x": {"axis_type": "value", "lim": lim([2, 9], round_num=4), "ignored": False},
      "y": {"axis_type": "value", "lim": lim([3, 9], round_num=4), "ignored": False}}),
    ({"data": [{"value": ["b", 1.5], "label": {}}, {"value": ["a", 2.5], "label": {}}], "is_text": True},
     {"x": {"axis_type": "category", "data": ["a", "b"], "ignored": False},
      "y": {"axis_type": "value", "lim": lim([1.5, 2.5], round_num=4), "ignored": False}}),
])
def test_scatter_axes(kwargs, record):
    axis = Dotstrand(**kwargs).get_axis()
    assert axis == record and list(axis) == ["x", "y"]
    assert [list(e) for e in axis.values()] == [list(e) for e in record.values()]


@pytest.mark.parametrize("kwargs, error", [
    ({"data": []}, IndexError), ({"data": None}, IndexError), ({"data": [[1], [2]]}, IndexError),
    ({"data": [], "is_text": True}, IndexError), ({"data": [{"label": {}}], "is_text": True}, KeyError),
])
def test_scatter_axis_failures(kwargs, error):
    with pytest.raises(error):
        Dotstrand(**kwargs).get_axis()


# --- heat map ----------------------------------------------------------------------------------------------

def cells(rows, cols, value=1.0):
    return [[i, j, value] for i in range(rows) for j in range(cols)]


def test_heat_map_named_grid():
    rows, cols = ("a", "b", "c"), ["x", "y", "z"]
    plain = Glowgrid(data=cells(3, 3), row_names=rows, col_names=cols).get_axis()
    assert plain == {"x": {"axis_type": "category", "splitArea_show": False, "data": rows},
                     "y": {"axis_type": "category", "splitArea_show": False, "inverse": True, "data": cols}}
    assert plain["x"]["data"] is rows and list(plain["y"]) == ["axis_type", "splitArea_show", "inverse", "data"]
    ordered = Glowgrid(row_names=["a", "b", "c"], col_names=["x", 1, "z"], hierarchical_sorted_idx=[2, 0, 1]).get_axis()
    assert ordered["x"]["data"] == ["c", "a", "b"] and ordered["y"]["data"] == ["z", "x", "1"]
    assert Glowgrid(row_names=["r"] * 50).get_axis()["x"] == {"axis_type": "category", "splitArea_show": False,
                                                              "data": ["r"] * 50}
    assert Glowgrid(hierarchical_sorted_idx=[1, 0]).get_axis() == {
        "x": {"axis_type": "category", "splitArea_show": False},
        "y": {"axis_type": "category", "splitArea_show": False, "inverse": True}}
    with pytest.raises(IndexError):
        Glowgrid(row_names=["a"], hierarchical_sorted_idx=[3]).get_axis()


@pytest.mark.parametrize("rows, cols, extent, x, y", [
    (1, 1, [2, 5, 7, 9], {"data": [2.0]}, {"data": [7.0]}),
    (5, 1, [0, 4, 0, 1], {"data": [0.0, 1.0, 2.0, 3.0, 4.0]}, {"data": [0.0]}),
    (6, 2, [0, 5, 0, 1], {"axisLabel_interval": 1, "data": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]}, {"data": [0.0, 1.0]}),
    (3, 10, [0, 2, 0, 9], {"data": [0.0, 1.0, 2.0]}, {"axisLabel_interval": 2, "data": [float(k) for k in range(10)]}),
    (11, 1, [0, 1, 0, 1], {"axisLabel_interval": 2, "data": [round(0.1 * k, 4) for k in range(11)]}, {"data": [0.0]}),
    (2, 2, [0, 1 / 3, 0, 1], {"data": [0.0, 0.3333]}, {"data": [0.0, 1.0]}),
])
def test_heat_map_value_grid(rows, cols, extent, x, y):
    axis = Glowgrid(data=cells(rows, cols), extent=extent, row_names=["ignored"], hierarchical_sorted_idx=[0]).get_axis()
    assert axis["x"] == {"axis_type": "category", "splitArea_show": False, **x}
    assert axis["y"] == {"axis_type": "category", "splitArea_show": False, **y, "inverse": True}
    assert list(axis["y"])[-2:] == ["inverse", "data"]


@pytest.mark.parametrize("data, extent, error", [([], [0, 1, 0, 1], IndexError), (cells(2, 2), [], IndexError),
                                                 (cells(2, 2), [0, 1, 2], IndexError)])
def test_heat_map_value_grid_failures(data, extent, error):
    with pytest.raises(error):
        Glowgrid(data=data, extent=extent).get_axis()


def test_heat_map_colour_scale():
    data = cells(2, 2, 0.25)
    s = Glowgrid(data=data, map_range=(np.nan, 3), huescale_type="piecewise")
    first, second = s.get_property(), s.get_property()
    block = first.huescale
    assert list(block) == ["type", "map_min", "map_max", "calculable", "orient", "top", "left", "precision", "color"]
    assert block["type"] == "piecewise" and np.isnan(block["map_min"]) and block["map_max"] == 3
    assert (block["calculable"], block["orient"], block["top"], block["left"]) == (True, "vertical", "10%", "auto")
    assert block["precision"] == utils.auto_round_num(np.array(data))
    assert block["color"] is DEFAULT_SQUENCIAL_PALETTE and second.huescale["color"] is block["color"]
    assert first is not second and first.huescale is not second.huescale
    assert all(v is None for k, v in vars(first).items() if k != "huescale")
    assert Glowgrid(data=[], map_range=(1, 1)).get_property().huescale["precision"] == 0
    with pytest.raises(TypeError):
        Glowgrid(data=data).get_property()
    with pytest.raises(IndexError):
        Glowgrid(data=data, map_range=[1]).get_property()


# --- box and pictorial bar ---------------------------------------------------------------------------------

def test_box_axes():
    labels, limits = ["a", "b"], (0, 10)
    horizontal = Whiskerstrand(orient="horizontal", x_value=labels, y_lim=limits).get_axis()
    assert list(horizontal) == ["x", "y"]
    assert horizontal["x"] == {"axis_type": "value", "splitArea_show": True, "lim": limits}
    assert list(horizontal["y"].items()) == [("axis_type", "category"), ("data", labels), ("splitArea_show", False),
                                             ("splitLine_show", False), ("boundaryGap", True)]
    assert horizontal["y"]["data"] is labels and horizontal["x"]["lim"] is limits
    for orient in (None, "vertical", "HORIZONTAL", 3):
        vertical = Whiskerstrand(orient=orient).get_axis()
        assert list(vertical) == ["y", "x"]
        assert vertical == {"y": {"axis_type": "value", "splitArea_show": True, "lim": None},
                            "x": {"axis_type": "category", "data": None, "splitArea_show": False,
                                  "splitLine_show": False, "boundaryGap": True}}


def test_pictorial_bar_axes_are_empty_and_new():
    s = PictorialColumnstrand(data=[["a", 1]])
    first = s.get_axis()
    assert list(first) == ["y", "x"] and first == {"y": {}, "x": {}}
    first["x"]["filled"] = 1
    assert s.get_axis() == {"y": {}, "x": {}}


def test_series_package_exports_every_class():
    import veltora.plotvane.plot.series as pkg
    assert {"SeriesBase", "Property", "Tracestrand", "Columnstrand", "Dotstrand", "Glowgrid", "Whiskerstrand",
            "PictorialColumnstrand"} <= set(dir(pkg))
    assert base_module.internal_options(Dotstrand()) >= {"is_text", "ignore_axis", "data_dict"}
