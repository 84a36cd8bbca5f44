"""The 3-D and layout series: construction tables, the hand-over to the series base, axis records, Property,
and what the figures make of them."""
import importlib
import inspect
import json

import numpy as np
import pytest

from veltora.plotvane.plot import utils
from veltora.plotvane.plot.result import Figure, Figure3D
from veltora.plotvane.plot.series import (Branchstrand, Cloudstrand, Helixstrand, Lexistrand, Property, Railstrand,
                                          SeriesBase, Spokestrand, Terrainstrand, Webstrand)

from series_keys import COMMON, LEADING
from series_keys import COMMON_DEFAULTS as SERIES_DEFAULTS

COMMON_DEFAULTS = {**SERIES_DEFAULTS, "animationEasing": "cubicOut"}
WORD_PARAMS = [
    "colorBy", "coordinateSystem", "xAxisIndex", "yAxisIndex", "polarIndex", "legendHoverLink", "stack",
    "stackStrategy", "cursor", "clip", "label", "labelLine", "labelLayout", "itemStyle", "lineStyle", "areaStyle",
    "blur", "select", "selectedMode", "sampling", "dimensions", "encode", "seriesLayoutBy", "datasetIndex",
    "dataGroupId", "markPoint", "markLine", "markArea", "zlevel", "z", "silent", "animation", "animationThreshold",
    "animationDuration", "animationEasing", "animationDelay", "animationDurationUpdate", "animationEasingUpdate",
    "animationDelayUpdate", "universalTransition", "type_", "id_", "name_", "shape", "keepAspect", "left", "top",
    "right", "bottom", "width", "height", "sizeRange", "rotationRange", "rotationStep", "gridSize", "drawOutOfBound",
    "shrinkToFit", "layoutAnimation", "textStyle", "emphasis", "data", "tooltip"]


def common_order(names):
    return [k for k in COMMON if k in names]


# class, module, parameters in order, keys handed to the base (in call order) with the defaults that differ
# from COMMON_DEFAULTS / None, own attributes in store order with their defaults
TABLES = [
    (Cloudstrand, "cloudstrand", LEADING + [
        "grid3DIndex", "geo3DIndex", "globeIndex", "blendMode", "symbol", "symbolSize", "symbolRotate",
        "symbolKeepAspect", "symbolOffset", "large", "largeThreshold", "progressive", "progressiveThreshold", "color"],
     (COMMON, {"type_": "scatter3D"}),
     {"grid3DIndex": None, "geo3DIndex": None, "globeIndex": None, "blendMode": "source-over",
      "coordinateSystem": None, "symbol": "circle", "symbolSize": 10, "symbolRotate": None, "symbolKeepAspect": None,
      "symbolOffset": [0, 0], "large": None, "largeThreshold": 2000, "progressive": 400,
      "progressiveThreshold": 3000}),
    (Helixstrand, "helixstrand", ["type_", "id_", "name_", "coordinateSystem", "grid3DIndex", "lineStyle", "data",
                                  "zlevel", "silent", "animation", "animationDurationUpdate", "animationEasingUpdate"],
     (["type_", "id_", "name_", "lineStyle", "data", "zlevel", "silent", "animation", "animationDurationUpdate",
       "animationEasingUpdate"], {"type_": "line3D", "zlevel": -10, "animationDurationUpdate": 500}),
     {"grid3DIndex": None, "coordinateSystem": "cartesian3D"}),
    (Terrainstrand, "terrainstrand", [
        "type_", "id_", "name_", "coordinateSystem", "grid3DIndex", "parametric", "wireframe", "equation",
        "parametricEquation", "itemStyle", "data", "shading", "realisticMaterial", "lambertMaterial", "colorMaterial",
        "zlevel", "silent", "animation", "animationDurationUpdate", "animationEasingUpdate"],
     (["type_", "id_", "name_", "zlevel", "silent", "animation"], {"type_": "surface", "zlevel": -10}),
     {"grid3DIndex": None, "coordinateSystem": "cartesian3D", "parametric": None, "wireframe": None, "equation": None,
      "parametricEquation": None, "itemStyle": None, "data": None, "shading": None, "realisticMaterial": None,
      "lambertMaterial": None, "colorMaterial": None, "animationDurationUpdate": 500,
      "animationEasingUpdate": "cubicOut"}),
    (Webstrand, "webstrand", LEADING + [
        "color", "geoIndex", "calendarIndex", "center", "zoom", "layout", "circular", "force", "roam", "scaleLimit",
        "nodeScaleRatio", "draggable", "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset",
        "edgeLabel", "categories", "autoCurveness", "nodes", "links", "edges", "left", "top", "right", "bottom",
        "width", "height"],
     (COMMON, {"type_": "graph"}),
     {"geoIndex": None, "coordinateSystem": None, "calendarIndex": None, "symbol": "circle", "symbolSize": 10,
      "symbolRotate": None, "symbolKeepAspect": None, "symbolOffset": [0, 0], "center": None, "zoom": 1,
      "layout": "none", "circular": None, "force": None, "roam": None, "scaleLimit": None, "nodeScaleRatio": 0.6,
      "draggable": None, "edgeLabel": None, "categories": None, "autoCurveness": None, "nodes": None, "links": None,
      "edges": None, "left": "center", "top": "middle", "right": "auto", "bottom": "auto", "width": "auto",
      "height": "auto"}),
    (Branchstrand, "branchstrand", LEADING + [
        "left", "top", "right", "bottom", "width", "height", "center", "zoom", "layout", "orient", "symbol",
        "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset", "edgeShape", "edgeForkPosition", "roam",
        "expandAndCollapse", "initialTreeDepth", "leaves"],
     (COMMON[:-1], {"type_": "tree"}),
     {"coordinateSystem": "cartesian2d", "left": "12%", "top": "12%", "right": "12%", "bottom": "12%", "width": None,
      "height": None, "center": None, "zoom": 1, "layout": "orthogonal", "orient": "LR", "symbol": "emptyCircle",
      "symbolSize": 7, "symbolRotate": None, "symbolKeepAspect": None, "symbolOffset": [0, 0], "edgeShape": "curve",
      "edgeForkPosition": "50%", "roam": None, "expandAndCollapse": True, "initialTreeDepth": 2, "leaves": None}),
    (Lexistrand, "lexistrand", WORD_PARAMS,
     (COMMON[:-1], {"type_": "wordCloud"}),
     {"shape": "circle", "left": "12%", "top": "12%", "right": "12%", "bottom": "12%", "width": None, "height": None,
      "keepAspect": False, "sizeRange": [12, 60], "rotationRange": [-90, 90], "rotationStep": 45, "gridSize": 8,
      "drawOutOfBound": False, "shrinkToFit": False, "layoutAnimation": True, "textStyle": None}),
    (Spokestrand, "spokestrand", [
        "type_", "id_", "name_", "colorBy", "Indexnumber", "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect",
        "symbolOffset", "label", "dataGroupId", "data", "zlevel", "z", "silent", "blur", "animation",
        "animationThreshold", "animationDuration", "animationEasing", "animationDelay", "animationDurationUpdate",
        "animationEasingUpdate", "animationDelayUpdate", "universalTransition", "tooltip"],
     (["type_", "id_", "name_", "colorBy", "blur", "label", "dataGroupId", "data", "z", "zlevel", "silent", "animation",
       "animationThreshold", "animationDelay", "animationDuration", "animationEasing", "animationDelayUpdate",
       "animationDurationUpdate", "animationEasingUpdate", "universalTransition", "tooltip"],
      {"type_": "radar", "colorBy": "data"}),
     {"Indexnumber": None, "symbol": "circle", "symbolSize": 4, "symbolRotate": None, "symbolKeepAspect": None,
      "symbolOffset": [0, 0]}),
    (Railstrand, "railstrand", [
        "type_", "id_", "name_", "colorBy", "coordinateSystem", "parallelIndex", "lineStyle", "emphasis",
        "inactiveOpacity", "activeOpacity", "realtime", "smooth", "progressive", "progressiveThreshold",
        "progressiveChunkMode", "data", "zlevel", "z", "silent", "animation", "animationThreshold",
        "animationDuration", "animationEasing", "animationDelay", "animationDurationUpdate", "animationEasingUpdate",
        "animationDelayUpdate"],
     (["type_", "id_", "name_", "colorBy", "lineStyle", "emphasis", "data", "z", "zlevel", "silent", "animation",
       "animationThreshold", "animationDelay", "animationDuration", "animationEasing", "animationDelayUpdate",
       "animationDurationUpdate", "animationEasingUpdate"], {"type_": "parallel", "animationEasing": "linear"}),
     {"parallelIndex": None, "smooth": None, "coordinateSystem": "parallel", "inactiveOpacity": 0.05,
      "activeOpacity": 1, "realtime": True, "progressive": 500, "progressiveThreshold": 3000,
      "progressiveChunkMode": "sequential"}),
]
IDS = [t[0].__name__ for t in TABLES]
MODULES = {t[0]: t[1] for t in TABLES}


@pytest.fixture
def recording_base(record_series_base):
    """Replace every series module's SeriesBase with one that records how it is called, keywords in order."""
    return record_series_base(t[1] for t in TABLES)


@pytest.mark.parametrize("cls, module, params, base, own", TABLES, ids=IDS)
def test_construction_table(cls, module, params, base, own, recording_base):
    assert list(inspect.signature(cls).parameters) == params
    assert len(cls.__init__.__defaults__) == len(params) and cls.__init__.__kwdefaults__ is None
    assert cls.__bases__ == (SeriesBase,) and cls.__module__ == "veltora.plotvane.plot.series." + module
    keys, defaults = base

    s = cls()
    (args, passed), = recording_base
    assert args == ()
    assert [k for k, _ in passed] == keys                             # the one fixed key order
    assert dict(passed) == {k: defaults.get(k, COMMON_DEFAULTS.get(k)) for k in keys}
    assert "coordinateSystem" not in dict(passed)
    # Own attributes come after the base's, in their own order, holding the defaults.
    assert list(vars(s))[len(keys):] == list(own)
    assert vars(s) == {**dict(passed), **own}


@pytest.mark.parametrize("cls, module, params, base, own", TABLES, ids=IDS)
def test_every_parameter_binds_by_position_and_keyword(cls, module, params, base, own, recording_base):
    markers = [object() for _ in params]
    s = cls(*markers)
    passed = dict(recording_base[0][1])
    for name, marker in zip(params, markers):
        if name in passed:
            assert passed[name] is marker and name not in own
        elif name in own:
            assert getattr(s, name) is marker
        else:                                                         # accepted and used nowhere
            assert (cls, name) == (Lexistrand, "coordinateSystem")
            assert marker not in vars(s).values()
    by_keyword = cls(**dict(zip(params, markers)))
    assert vars(by_keyword) == vars(s)

    n = len(params)
    with pytest.raises(TypeError, match=rf"takes at most {n + 1} positional arguments \({n + 2} given\)"):
        cls(*range(n + 1))
    with pytest.raises(TypeError, match="unexpected keyword argument 'nonsense'"):
        cls(nonsense=1)
    with pytest.raises(TypeError, match=f"got multiple values for keyword argument '{params[0]}'"):
        cls(1, **{params[0]: 2})
    assert len(recording_base) == 2                                   # failed bindings call nothing


@pytest.mark.parametrize("cls, position, name", [
    (Cloudstrand, 5, "coordinateSystem"), (Cloudstrand, 60, "color"), (Cloudstrand, 30, "data"),
    (Lexistrand, 44, "shape"), (Lexistrand, 60, "emphasis"), (Lexistrand, 62, "tooltip"), (Lexistrand, 41, "type_"),
    (Spokestrand, 14, "zlevel"), (Spokestrand, 15, "z"), (Spokestrand, 22, "animationDelay"),
    (Railstrand, 5, "coordinateSystem"), (Railstrand, 16, "data"), (Railstrand, 17, "zlevel"), (Railstrand, 18, "z"),
    (Railstrand, 24, "animationDelay"), (Branchstrand, 3, "name_"), (Branchstrand, 5, "coordinateSystem"),
    (Terrainstrand, 11, "data"), (Helixstrand, 7, "data"), (Webstrand, 47, "color"), (Webstrand, 75, "height"),
])
def test_positional_places(cls, position, name):
    assert list(inspect.signature(cls).parameters)[position - 1] == name


@pytest.mark.parametrize("cls", [Branchstrand, Lexistrand, Helixstrand, Terrainstrand, Spokestrand, Railstrand])
def test_series_without_color_refuse_it(cls, recording_base):
    with pytest.raises(TypeError, match="unexpected keyword argument 'color'"):
        cls(color="red")
    assert recording_base == []


def test_values_are_stored_as_given():
    sizes, links, tree = [20, 80], [{"source": "a", "target": "b"}], [{"name": "root", "children": []}]
    word = Lexistrand(type_="scatter", sizeRange=sizes, coordinateSystem="polar", left="5%")
    assert word.type_ == "scatter" and word.sizeRange is sizes and word.left == "5%"
    assert "coordinateSystem" not in vars(word)
    graph = Webstrand(name_="graph", layout="none", data=[{"name": "a"}], links=links, roam=True)
    links.append({"source": "b", "target": "a"})
    assert graph.links is links and len(graph.links) == 2 and graph.nodes is None and graph.edges is None
    branch = Branchstrand(data=tree, orient="horizontal", initialTreeDepth=0, left="15%")
    assert (branch.data, branch.orient, branch.initialTreeDepth, branch.left) == (tree, "horizontal", 0, "15%")
    assert Railstrand().activeOpacity == 1 and type(Railstrand().activeOpacity) is int


def test_shared_list_defaults_are_made_once():
    for cls, name in [(Cloudstrand, "symbolOffset"), (Webstrand, "symbolOffset"), (Branchstrand, "symbolOffset"),
                      (Spokestrand, "symbolOffset"), (Lexistrand, "sizeRange"), (Lexistrand, "rotationRange")]:
        a, b = cls(), cls()
        assert getattr(a, name) is getattr(b, name)
        assert cls.__init__.__defaults__[list(inspect.signature(cls).parameters).index(name)] is getattr(a, name)


@pytest.mark.parametrize("cls", [t[0] for t in TABLES], ids=IDS)
def test_base_errors_pass_out_before_own_attributes(cls, monkeypatch):
    class Failing(SeriesBase):
        def __init__(self, **kwargs):
            raise RuntimeError("base says no")

    monkeypatch.setattr(importlib.import_module("veltora.plotvane.plot.series." + MODULES[cls]), "SeriesBase", Failing)
    s = cls.__new__(cls)
    with pytest.raises(RuntimeError, match="base says no"):
        s.__init__()
    assert vars(s) == {}


# --- layout series: hidden, blank axes and Property ----------------------------------------------------------

HIDDEN = {"x": {"splitLine_show": False, "show": False}, "y": {"splitLine_show": False, "show": False}}


@pytest.mark.parametrize("series, axis", [
    (Webstrand(), HIDDEN), (Webstrand(layout="force", coordinateSystem="polar", data=[]), HIDDEN),
    (Branchstrand(), HIDDEN), (Lexistrand(data=None), HIDDEN), (Spokestrand(), HIDDEN),
    (Railstrand(), {"x": {}, "y": {}}), (Railstrand(data=[{"value": [1, 2]}]), {"x": {}, "y": {}}),
])
def test_layout_axes_are_new_on_every_call(series, axis):
    first, second = series.get_axis(), series.get_axis()
    assert first == axis and first is not second
    assert [list(e) for e in first.values()] == [list(e) for e in axis.values()] and list(first) == ["x", "y"]
    assert all(first[k] is not second[k] for k in first)
    first["x"]["show"] = True
    assert series.get_axis() == axis
    with pytest.raises(TypeError):
        series.get_axis(1)


@pytest.mark.parametrize("series, filled", [
    (Webstrand(), {"grid": {"show": False}}),
    (Branchstrand(), {"grid": {"show": False}, "tooltip": {"triggerOn": "mousemove"}}),
])
def test_property_of_graph_and_tree(series, filled):
    first, second = series.get_property(), series.get_property()
    assert type(first) is Property and first is not second and first.grid is not second.grid
    assert {k: v for k, v in vars(first).items() if v is not None} == filled
    assert len(vars(first)) == 15


def test_series_without_property():
    for cls in (Cloudstrand, Helixstrand, Terrainstrand, Lexistrand, Spokestrand, Railstrand):
        assert not hasattr(cls, "get_property")


# --- 3-D axes ------------------------------------------------------------------------------------------------

def lim(values, **kw):
    return utils.auto_lim(np.array(values), **kw)


def value4(values):
    return {"axis_type": "value", "lim": lim(values, round_num=4)}


def cat(labels):
    return {"axis_type": "category", "data": labels}


@pytest.mark.parametrize("data, expected", [
    ([[1, 2, 3], [4, 5, 6]], {"x": value4([1, 4]), "y": value4([2, 5]), "z": value4([3, 6])}),
    ([[1, 2], [4, 5]], {"x": value4([1, 4]), "y": value4([2, 5])}),
    ([[1, 2, 3, 0.5], [4, 5, 6, 0.7]], {"x": value4([1, 4]), "y": value4([2, 5]), "z": value4([3, 6])}),
    ([["b", 1, 1], ["a", 2, 2], ["b", 3, 3]], {"x": cat(["a", "b"]), "y": value4([1, 2, 3]), "z": value4([1, 2, 3])}),
    ([["10", 1], ["9", 2], ["10", 3]], {"x": cat(["10", "9"]), "y": value4([1, 2, 3])}),
    ([["a", 1], ["B", 2]], {"x": cat(["B", "a"]), "y": value4([1, 2])}),
    ([[1, 1], ["a", 2]], {"x": cat(["1", "a"]), "y": value4([1, 2])}),
    ([["a", 1], [None, 2]], {"x": {"axis_type": "value", "lim": (0.0, 1.0)}, "y": value4([1, 2])}),
    ([[1, 2, "b"], [3, 4, "a"]], {"x": value4([1, 3]), "y": value4([2, 4]), "z": cat(["a", "b"])}),
    ([[1, 2.5, True], [3, np.nan, False]], {"x": value4([1, 3]), "y": value4([2.5, np.nan]), "z": value4([1, 0])}),
    (np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), {"x": value4([1, 4]), "y": value4([2, 5]), "z": value4([3, 6])}),
    ([(1, 2, 3), (4, 5, 6)], {"x": value4([1, 4]), "y": value4([2, 5]), "z": value4([3, 6])}),
    (np.zeros((0, 3)), {"x": value4([]), "y": value4([]), "z": value4([])}),
])
def test_scatter_axes(data, expected):
    axis = Cloudstrand(data=data).get_axis()
    assert axis == expected and list(axis) == list(expected)
    for entry, want in zip(axis.values(), expected.values()):
        assert list(entry) == list(want)
        if "lim" in entry:
            assert type(entry["lim"]) is tuple
        else:
            assert all(type(v) is str for v in entry["data"])


@pytest.mark.parametrize("data, error", [
    (None, IndexError), ([], IndexError), ([1, 2, 3], IndexError), ([[1, 2], [3]], IndexError),
    ([[1], [2]], IndexError),
])
def test_3d_axis_failures(data, error):
    for cls in (Cloudstrand, Helixstrand, Terrainstrand):
        with pytest.raises(error):
            cls(data=data).get_axis()


def test_auto_lim_calls(monkeypatch):
    from veltora.plotvane.plot.series import cloudstrand, terrainstrand
    calls = []

    def spy(values, **kw):
        calls.append((values.dtype.kind, values.tolist(), kw))
        return utils.auto_lim(values, **kw)

    monkeypatch.setattr(cloudstrand, "auto_lim", spy)
    monkeypatch.setattr(terrainstrand, "auto_lim", spy)
    rows = [[1, "b", 2.5, "x"], [2, "a", None, "y"]]
    assert Cloudstrand(data=rows).get_axis() == {
        "x": value4([1, 2]), "y": cat(["a", "b"]),
        "z": {"axis_type": "value", "lim": utils.auto_lim(np.array([2.5, None]), round_num=4)}}
    assert calls == [("i", [1, 2], {"round_num": 4}), ("O", [2.5, None], {"round_num": 4})]
    calls.clear()
    axis = Terrainstrand(data=rows).get_axis()
    assert calls == [("i", [1, 2], {}), ("U", ["b", "a"], {}), ("O", [2.5, None], {})]   # every column, in order
    assert axis == {"x": {"axis_type": "value", "lim": lim([1, 2])}, "y": cat(["a", "b"]),
                    "z": {"axis_type": "value", "lim": utils.auto_lim(np.array([2.5, None]))}}
    calls.clear()
    with pytest.raises(IndexError):                    # column 0 is bounded before column 1 is found missing
        Terrainstrand(data=[[3], [4]]).get_axis()
    assert calls == [("i", [3, 4], {})]
    monkeypatch.setattr(terrainstrand, "auto_lim", lambda values: (1, 2, 3))
    with pytest.raises(ValueError, match="too many values to unpack"):
        Terrainstrand(data=[["a", 1]]).get_axis()


@pytest.mark.parametrize("data, kinds", [
    ([[0, 0, 0], [1, 2, 3]], "vvv"), ([[0, 0], [1, 2]], "vv"), ([[0, 0, 0, 0], [1, 2, 3, 4]], "vv"),
    ([["a", 0, 0], ["b", 1, 2]], "cvv"), ([[1, "a", 0], [2, 3, 4]], "vcv"), ([["a", 1, 2], [None, 1, 2]], "vvv"),
    ([[1, 2.5, 3], [2, 3, 4]], "vvv"), (np.array([["a", "b", "c"]]), "ccc"), ([("a", 1, 2.0)], "cvv"),
])
def test_line_axes(data, kinds, monkeypatch):
    from veltora.plotvane.plot.series import helixstrand
    monkeypatch.setattr(helixstrand, "auto_lim", lambda *a, **k: pytest.fail("the line computes no limits"),
                        raising=False)
    axis = Helixstrand(data=data).get_axis()
    assert list(axis) == list("xyz"[:len(kinds)])
    assert list(axis.values()) == [{"axis_type": "category" if k == "c" else "value", "data": None} for k in kinds]
    assert all(list(e) == ["axis_type", "data"] for e in axis.values())


def test_surface_axes():
    s = Terrainstrand(name_="surface", data=[[0, 0, 1.5], [0, 1, 2.5], [1, 0, 3.5], [1, 1, 0.5]], silent=False)
    assert s.get_axis() == {"x": {"axis_type": "value", "lim": lim([0, 0, 1, 1])},
                            "y": {"axis_type": "value", "lim": lim([0, 1, 0, 1])},
                            "z": {"axis_type": "value", "lim": lim([1.5, 2.5, 3.5, 0.5])}}
    five = Terrainstrand(data=[[1, 2, 3, 4, 5]]).get_axis()
    assert list(five) == ["x", "y", "z"] and five["z"] == {"axis_type": "value", "lim": lim([3])}
    assert Terrainstrand(data=[["b", 1], ["a", 2], ["b", 1]]).get_axis()["x"] == cat(["a", "b"])


def test_3d_axes_read_the_data_afresh():
    for cls in (Cloudstrand, Helixstrand, Terrainstrand):
        s = cls(data=[[1, 2, 3]])
        first = s.get_axis()
        s.data = [["a", 2, 3]]
        second = s.get_axis()
        assert first["x"]["axis_type"] == "value" and second["x"]["axis_type"] == "category"
        assert first is not second and s.get_axis() == second


# --- figures -------------------------------------------------------------------------------------------------

def strict(option):
    return json.loads(json.dumps(option, allow_nan=False))


def test_figure3d_reads_the_3d_series():
    cloud = Cloudstrand(name_="A", data=[[1, "b", 3, 0.1], [2, "a", 5, 0.9]], symbolSize=6)
    line = Helixstrand(name_="A", data=[[1.5, "a", 4], [3, "b", 9]])
    fig = Figure3D(series=[cloud, line], traitledger={"lim_x": (0, 10), "lim_y": (0, 10), "lim_z": (-1, 20)})
    option = strict(fig.render())
    x, y, z = option["xAxis3D"], option["yAxis3D"], option["zAxis3D"]
    assert (x["type"], x["min"], x["max"]) == ("value", 0, 10)
    y.pop("nameGap")                                                 # the engine's name "Y" clears the labels
    # the texts' lines hold their glyphs (the engine cuts a text to its line)
    assert (y.pop("axisLabel"), y.pop("nameTextStyle")) == ({"lineHeight": 18}, {"lineHeight": 24})
    assert y == {"type": "category", "data": ["a", "b"]}             # the ledger never cuts a category axis
    # the 3-D axes label both ends, so an end between ticks widens to the tick below it
    assert (z["type"], z["min"], z["max"], z["interval"]) == ("value", -5, 20, 5)
    first, second = option["series"]
    assert first["type"] == "scatter3D" and first["name"] == "A" and first["symbolSize"] == 6
    assert "coordinateSystem" not in first and "id" not in first and "type_" not in first
    assert second == {"type": "line3D", "name": "A", "data": [[1.5, "a", 4], [3, "b", 9]], "zlevel": -10,
                      "animation": True, "animationDurationUpdate": 500, "animationEasingUpdate": "cubicOut",
                      "coordinateSystem": "cartesian3D"}

    merged = strict(Figure3D(series=[Cloudstrand(data=[[0, 0, 0]]), Cloudstrand(data=[[10, 1, 1]])]).render())
    lo, hi = min(lim([0], round_num=4)), max(lim([10], round_num=4))   # -0.5, 11: widened to the ticks
    assert (merged["xAxis3D"]["min"], merged["xAxis3D"]["max"], merged["xAxis3D"]["interval"]) == (-2.5, 12.5, 2.5)
    assert (lo, hi) == (-0.5, 11)
    surface = strict(Figure3D(series=[Terrainstrand(name_="surface", data=[[0, 0, 1], [1, 1, 2]])]).render())
    assert surface["series"][0]["data"] == [[0, 0, 1], [1, 1, 2]] and surface["series"][0]["type"] == "surface"
    assert surface["zAxis3D"]["type"] == "value"


def test_layout_series_in_a_figure():
    graph = Figure(series=[Webstrand(name_="graph", data=[{"name": "a"}, {"name": "b"}],
                                     links=[{"source": "a", "target": "b"}])])
    option = strict(graph.render())
    assert option["xAxis"] == [{"show": False, "splitLine": {"show": False}}] == option["yAxis"]
    assert option["grid"]["show"] is False
    entry, = option["series"]
    assert (entry["type"], entry["layout"], entry["links"]) == ("graph", "none", [{"source": "a", "target": "b"}])

    tree = strict(Figure(series=[Branchstrand(data=[{"name": "r", "children": [{"name": "c"}]}])]).render())
    assert tree["tooltip"]["triggerOn"] == "mousemove" and tree["grid"]["show"] is False
    assert tree["series"][0]["type"] == "tree" and tree["series"][0]["coordinateSystem"] == "cartesian2d"

    radar = Figure(series=[Spokestrand(data=[{"name": "g", "value": [1, 2, 3]}])])
    radar.set_radar(["a", "b", "c"])
    option = strict(radar.render())
    assert option["radar"]["indicator"] == [{"name": "a"}, {"name": "b"}, {"name": "c"}]
    assert option["series"][0]["type"] == "radar" and option["xAxis"][0]["show"] is False

    # blank entries add nothing: the axes are what a figure without series has
    blank = strict(Figure(series=[Railstrand(data=[{"value": [1, 2]}])]).render())
    assert (blank["xAxis"], blank["yAxis"]) == (lambda o: (o["xAxis"], o["yAxis"]))(strict(Figure(series=[]).render()))
    parallel = Figure(series=[Railstrand(data=[{"value": [1, 2]}], lineStyle={"width": 2})])
    parallel.parallelAxis = [{"dim": 0, "name": "a"}, {"dim": 1, "name": "b"}]
    parallel.xAxis, parallel.yAxis = [], []
    option = strict(parallel.render())
    assert option["series"][0]["type"] == "parallel" and option["parallelAxis"][1]["name"] == "b"


@pytest.mark.parametrize("series", [Webstrand(data=[]), Lexistrand(data=[]), Spokestrand(), Branchstrand(data=None)])
def test_series_without_data_still_hide_the_axes(series):
    option = strict(Figure(series=[series]).render())
    assert option["xAxis"] == [{"show": False, "splitLine": {"show": False}}] == option["yAxis"]


def test_empty_3d_series_is_skipped_and_rendering_changes_no_default():
    fig = Figure3D(series=[Cloudstrand(data=[]), Cloudstrand(data=[[1, 2, 3]])])
    option = strict(fig.render())
    assert option["xAxis3D"]["type"] == "value" and len(option["series"]) == 2
    word = Lexistrand(data=[{"name": "a", "value": 1.0}])
    option = strict(Figure(series=[word, Webstrand(), Cloudstrand()]).render())
    option["series"][0]["sizeRange"].append(99)
    option["series"][1]["symbolOffset"].append(99)
    assert Lexistrand().sizeRange == [12, 60] and Lexistrand().rotationRange == [-90, 90]
    assert Webstrand().symbolOffset == [0, 0] == Cloudstrand().symbolOffset


# --- against a direct transcription of the steps ---------------------------------------------------------------

def transcribed_axis(data, mode):
    """get_axis written out in numpy, step by step, with the chart utility's auto_lim."""
    def entry(col):
        column = np.array(np.array(data, dtype=object)[:, col].tolist())
        text = column.dtype.type is np.str_
        if mode == "line":
            return {"axis_type": "category" if text else "value", "data": None}
        if mode == "surface":
            lower, upper = utils.auto_lim(column)
        if text:
            return {"axis_type": "category", "data": np.unique(column).tolist()}
        if mode == "scatter":
            lower, upper = utils.auto_lim(column, round_num=4)
        return {"axis_type": "value", "lim": (lower, upper)}

    axis = {"x": entry(0), "y": entry(1)}
    width = np.array(data, dtype=object).shape[1]
    if (width == 3) if mode == "line" else (width > 2):
        axis["z"] = entry(2)
    return axis


rng = np.random.default_rng(7)
N = 40
COLUMNS = {
    "ints": list(rng.integers(-50, 50, N).tolist()),
    "floats": rng.normal(size=N).tolist(),
    "floats with nan and inf": [np.nan if i % 7 == 0 else np.inf if i == 3 else float(i) for i in range(N)],
    "bools": [bool(i % 3) for i in range(N)],
    "ints and bools": [i if i % 2 else True for i in range(N)],
    "ints and floats": [i if i % 2 else i / 3 for i in range(N)],
    "text": [chr(65 + i % 5) + "x" * (i % 3) for i in range(N)],
    "text like numbers": [str(i % 13) for i in range(N)],
    "unicode text": ["é", "e", "É", "z", "Z"] * (N // 5),
    "numpy text": [np.str_("b"), np.str_("a")] * (N // 2),
    "text and numbers": ["a" if i % 4 else i for i in range(N)],
    "text and bools": ["a" if i % 4 else True for i in range(N)],
    "text and nan": ["a" if i % 4 else np.nan for i in range(N)],
    "text and None": ["7.5" if i % 4 else None for i in range(N)],
    "numbers and None": [None if i % 5 == 0 else i * 1.5 for i in range(N)],
    "all None": [None] * N,
    "numpy floats": list(np.arange(N, dtype=np.float32)),
    "big ints": [2 ** 70 if i == 0 else i for i in range(N)],
    "uint64 ints": [2 ** 63 + i for i in range(N)],
    "complex": [complex(i, 1) for i in range(N)],
    "bytes": [b"a", b"b"] * (N // 2),
    "text with a NUL": ["a\x00", "b"] * (N // 2),
}
MIXES = [("ints", "floats", "text"), ("floats with nan and inf", "bools", "ints and bools"),
         ("ints and floats", "text like numbers", "unicode text"), ("numpy text", "text and numbers", "text and bools"),
         ("text and nan", "text and None", "numbers and None"), ("all None", "numpy floats", "big ints"),
         ("uint64 ints", "complex", "bytes"), ("text with a NUL", "floats", "ints")]


@pytest.mark.parametrize("mode, cls", [("scatter", Cloudstrand), ("line", Helixstrand), ("surface", Terrainstrand)])
@pytest.mark.parametrize("names", MIXES, ids=["/".join(m) for m in MIXES])
def test_axes_equal_the_transcription(mode, cls, names):
    columns = [COLUMNS[n] for n in names]
    rows = [list(r) for r in zip(*columns)]
    for data in (rows, [tuple(r) for r in rows], [r[:2] for r in rows], [r + [0.5] for r in rows]):
        assert repr(cls(data=data).get_axis()) == repr(transcribed_axis(data, mode))


@pytest.mark.parametrize("dtype", ["float64", "float32", "int64", "int8", "uint16", "bool", "uint64", "U3", "O"])
def test_array_data_equals_the_transcription(dtype):
    values = np.array([[1, 0, 5], [3, 1, 7], [2, 1, 9], [0, 0, 1]]).astype(dtype)
    for data in (values, values[:, :2], values[::2], np.asfortranarray(values), values[:0]):
        for mode, cls in (("scatter", Cloudstrand), ("line", Helixstrand), ("surface", Terrainstrand)):
            assert repr(cls(data=data).get_axis()) == repr(transcribed_axis(data, mode))
    if values.dtype.kind in "biuf":
        assert Cloudstrand(data=values).get_axis() == Cloudstrand(data=values.tolist()).get_axis()


def test_auto_lim_bounds_text_and_object_columns():
    for column in (np.array(["b", "a"]), np.array(["a", None], dtype=object), np.array([None, np.nan], dtype=object),
                   np.array([], dtype=object), np.array(["1.5", None, 3], dtype=object)):
        lower, upper = utils.auto_lim(column)
        assert lower <= upper
