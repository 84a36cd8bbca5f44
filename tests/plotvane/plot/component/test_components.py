import functools
import inspect
import pickle

import pytest

from veltora.plotvane.plot.component import (
    animation, brush, canvasdim, grid, huescale, legend, rangelens, style, title, toolbox, tooltip,
)
from veltora.plotvane.plot.component.animation import Animation
from veltora.plotvane.plot.component.brush import Brush
from veltora.plotvane.plot.component.canvasdim import Canvasdim
from veltora.plotvane.plot.component.grid import Grid, Grid3D
from veltora.plotvane.plot.component.huescale import ContinuousHuescale, PiecewiseHuescale
from veltora.plotvane.plot.component.legend import Legend
from veltora.plotvane.plot.component.rangelens import RangelensInside, RangelensSlider
from veltora.plotvane.plot.component.style import SubTextStyle, TextStyle
from veltora.plotvane.plot.component.title import Title
from veltora.plotvane.plot.component.toolbox import Toolbox
from veltora.plotvane.plot.component.tooltip import Tooltip

COLORS = ["#bf444c", "#d88273", "#f6efa6"]
AUTO4 = {"left": "auto", "top": "auto", "right": "auto", "bottom": "auto"}
TEXT_STYLE = {"color": "#333", "fontStyle": "normal", "fontWeight": "bolder", "fontFamily": "sans-serif", "fontSize": 18,
              "textBorderType": "solid", "textShadowColor": "transparent", "overflow": "none", "ellipsis": "..."}
SUBTEXT_STYLE = {"color": "#aaa", "fontStyle": "normal", "fontWeight": "normal", "fontFamily": "sans-serif",
                 "fontSize": 12, "textBorderType": "solid", "textShadowColor": "transparent", "overflow": "none",
                 "ellipsis": "..."}
TOOLTIP = {"show": True, "trigger": "item", "showContent": True, "triggerOn": "mousemove|click", "hideDelay": 100,
           "enterable": True, "renderMode": "html", "transitionDuration": 0.4, "borderColor": "#333", "padding": 5,
           "order": "seriesAsc"}

# What each class emits with every default: keys in this exact order.
DEFAULTS = {
    TextStyle: TEXT_STYLE,
    SubTextStyle: SUBTEXT_STYLE,
    Title: {"show": True, "text": "", "link": "", "target": "blank", "subtext": "", "sublink": "", "subtarget": "blank",
            "textAlign": "auto", "textVerticalAlign": "auto", "padding": 0, "itemGap": 10, "z": 2, **AUTO4,
            "backgroundColor": "transparent", "borderColor": "#ccc", "changed_name_key": {"id_": "id"}},
    Tooltip: TOOLTIP,
    Legend: {"show": True, "type": "plain", "width": "auto", "height": "auto", "orient": "horizontal", "align": "auto",
             "itemWidth": 25, "itemHeight": 14, "symbolRotate": "inherit", "selectedMode": True, "padding": 5,
             "itemGap": 10, "z": 2, **AUTO4, "borderColor": "#ccc", "borderWidth": 1, "inactiveColor": "#ccc",
             "inactiveBorderColor": "#ccc", "inactiveBorderWidth": "auto", "pageButtonItemGap": 5,
             "pageButtonPosition": "end", "pageFormatter": "{current}/{total}", "pageIconColor": "#2f4554",
             "pageIconInactiveColor": "#aaa", "pageIconSize": 15, "animationDurationUpdate": 800, "selectorItemGap": 7,
             "selectorButtonGap": 10},
    Grid: {"show": True, "width": "auto", "height": "auto", "z": 2, "left": "5%", "top": "10%", "right": "5%",
           "bottom": "5%", "borderColor": "#ccc", "borderWidth": 1, "containLabel": True,
           "backgroundColor": "transparent", "changed_name_key": {"id_": "id"}},
    Grid3D: {"show": True, "width": "auto", "height": "auto", "zlevel": -10, "left": "10%", "top": "10%", "right": "10%",
             "bottom": "auto", "boxWidth": 100, "boxHeight": 100, "boxDepth": 100, "environment": "auto",
             "changed_name_key": {}},
    Toolbox: {"show": True, "orient": "horizontal", "itemSize": 15, "itemGap": 8, "showTitle": True, "z": 2, **AUTO4,
              "width": "auto", "height": "auto", "popup": True, "changed_name_key": {"id_": "id"}},
    ContinuousHuescale: {"show": True, "type": "continuous", "color": COLORS, **AUTO4, "calculable": True,
                         "realtime": True, "itemWidth": 20, "itemHeight": 140, "align": "auto", "textGap": 10,
                         "hoverLink": True, "z": 4, "padding": 0, "backgroundColor": "rgba(0,0,0,0)",
                         "borderColor": "#ccc", "indicatorSize": "50%", "orient": "vertical",
                         "changed_name_key": {"id_": "id", "type_": "type", "min_": "min", "max_": "max",
                                              "range_": "range"}},
    PiecewiseHuescale: {"show": True, "type": "piecewise", "color": COLORS, **AUTO4, "splitNumber": 5, "itemWidth": 20,
                        "itemHeight": 14, "align": "auto", "textGap": 10, "hoverLink": True, "z": 4, "padding": 5,
                        "backgroundColor": "rgba(0,0,0,0)", "borderColor": "#ccc", "selectedMode": "multiple",
                        "orient": "vertical", "itemGap": 10, "itemSymbol": "roundRect",
                        "changed_name_key": {"id_": "id", "type_": "type", "min_": "min", "max_": "max"}},
    RangelensInside: {"type": "inside", "filterMode": "filter", "end": 100, "throttle": 100, "zoomOnMouseWheel": True,
                      "moveOnMouseMove": True, "preventDefaultMouseMove": True, "changed_name_key": {"type_": "type"}},
    RangelensSlider: {"type": "slider", "filterMode": "filter", "end": 100, "throttle": 100, "show": True,
                      "borderColor": "#ddd", "handleSize": "100%", "moveHandleSize": 7, "labelPrecision": "auto",
                      "showDetail": True, "showDataShadow": "auto", "realtime": True, "z": 2, "brushSelect": True},
    Brush: {"toolbox": ["rect", "polygon", "keep", "clear"], "seriesIndex": "all", "brushType": "rect",
            "brushMode": "single", "transformable": True, "throttleType": "fixRate", "throttleDelay": 0,
            "removeOnClick": True, "z": 10000, "changed_name_key": {"id_": "id"}},
    Animation: {"animation": True, "animationThreshold": 2000, "animationDuration": 1000, "animationEasing": "cubicOut",
                "animationDelay": 0, "animationDurationUpdate": 300, "animationEasingUpdate": "cubicOut",
                "animationDelayUpdate": 0, "stateAnimation": {"duration": 300, "easing": "cubicOut"}},
    Canvasdim: {"height": 600, "width": 800},
}

# Constructor size of each class (parameters after self).
ARITY = {TextStyle: 18, SubTextStyle: 20, Title: 29, Tooltip: 24, Legend: 51, Grid: 19, Grid3D: 22, Toolbox: 19,
         ContinuousHuescale: 37, PiecewiseHuescale: 41, RangelensInside: 23, RangelensSlider: 47, Brush: 17,
         Animation: 10, Canvasdim: 2}
MODULES = {style: ["TextStyle", "SubTextStyle"], title: ["Title"], tooltip: ["Tooltip"], legend: ["Legend"],
           grid: ["Grid", "Grid3D"], toolbox: ["Toolbox"], huescale: ["ContinuousHuescale", "PiecewiseHuescale"],
           rangelens: ["RangelensInside", "RangelensSlider"], brush: ["Brush"], animation: ["Animation"],
           canvasdim: ["Canvasdim"]}


def named(cls):
    return cls.__name__


@pytest.mark.parametrize("cls", DEFAULTS, ids=named)
def test_every_default(cls):
    out = cls().get_params()
    assert list(out.items()) == list(DEFAULTS[cls].items())
    assert [type(v) for v in out.values()] == [type(v) for v in DEFAULTS[cls].values()]  # 18 stays int, 0.4 float


ts = TextStyle()
LEGEND_TAIL = {"borderColor": "#ccc", "borderWidth": 1, "inactiveColor": "#ccc", "inactiveBorderColor": "#ccc",
               "inactiveBorderWidth": "auto", "tooltip": TOOLTIP, "pageButtonItemGap": 5, "pageButtonPosition": "end",
               "pageFormatter": "{current}/{total}", "pageIconColor": "#2f4554", "pageIconInactiveColor": "#aaa",
               "pageIconSize": 15, "animationDurationUpdate": 800, "selectorItemGap": 7, "selectorButtonGap": 10}
CASES = [
    # class, positional args, keyword args, expected result (keys in this exact order)
    (TextStyle, (), dict(color=None, fontSize=0, fontFamily=""),
     {"fontStyle": "normal", "fontWeight": "bolder", "fontFamily": "", "fontSize": 0, "textBorderType": "solid",
      "textShadowColor": "transparent", "overflow": "none", "ellipsis": "..."}),
    (TextStyle, ("red", "italic", 1, 2, 3, 30), {},
     {"color": "red", "fontStyle": "italic", "fontWeight": 1, "fontFamily": 2, "fontSize": 3, "lineHeight": 30,
      "textBorderType": "solid", "textShadowColor": "transparent", "overflow": "none", "ellipsis": "..."}),
    (SubTextStyle, (None, None, None, None, None, "left"), dict(verticalAlign="top"),
     {"align": "left", "verticalAlign": "top", "textBorderType": "solid", "textShadowColor": "transparent",
      "overflow": "none", "ellipsis": "..."}),
    (Title, ("t1",), dict(text=None, right=None, bottom=None, show=False, textStyle=ts),
     {"id": "t1", "show": False, "link": "", "target": "blank", "textStyle": TEXT_STYLE, "subtext": "", "sublink": "",
      "subtarget": "blank", "textAlign": "auto", "textVerticalAlign": "auto", "padding": 0, "itemGap": 10, "z": 2,
      "left": "auto", "top": "auto", "backgroundColor": "transparent", "borderColor": "#ccc",
      "changed_name_key": {"id_": "id"}}),
    (Tooltip, (False,), dict(precision=4, borderColor=None, padding=None),
     {"show": False, "trigger": "item", "showContent": True, "triggerOn": "mousemove|click", "hideDelay": 100,
      "enterable": True, "renderMode": "html", "transitionDuration": 0.4, "precision": 4, "order": "seriesAsc"}),
    (Legend, (True, "scroll", ["a", "b"]), dict(zlevel=0, left=None, top=None, right=None, bottom=None,
                                                tooltip=Tooltip()),
     {"show": True, "data": ["a", "b"], "type": "scroll", "width": "auto", "height": "auto", "orient": "horizontal",
      "align": "auto", "itemWidth": 25, "itemHeight": 14, "symbolRotate": "inherit", "selectedMode": True,
      "padding": 5, "itemGap": 10, "zlevel": 0, "z": 2, **LEGEND_TAIL}),
    (Grid, ("g1", True, 3), dict(containLabel=False, borderWidth=0, left=None),
     {"id": "g1", "show": True, "width": "auto", "height": "auto", "zlevel": 3, "z": 2, "top": "10%", "right": "5%",
      "bottom": "5%", "borderColor": "#ccc", "borderWidth": 0, "containLabel": False,
      "backgroundColor": "transparent", "changed_name_key": {"id_": "id"}}),
    (Grid3D, (True, 1, 2), dict(zlevel=None, environment=None, light=False),
     {"show": True, "width": "auto", "height": "auto", "left": "10%", "top": "10%", "right": "10%", "bottom": "auto",
      "boxWidth": 1, "boxHeight": 2, "boxDepth": 100, "light": False, "changed_name_key": {}}),
    (Toolbox, ("tb", True, "vertical", 15, 0, True, {"saveAsImage": {}}) + (None,) * 11 + (False,), {},
     {"id": "tb", "show": True, "orient": "vertical", "itemSize": 15, "itemGap": 0, "showTitle": True,
      "feature": {"saveAsImage": {}}, "popup": False, "changed_name_key": {"id_": "id"}}),
    (ContinuousHuescale, ("continuous", "v1", False), dict(min_=0, max_=1, color=None, orient=None),
     {"show": False, "type": "continuous", "id": "v1", **AUTO4, "min": 0, "max": 1, "calculable": True,
      "realtime": True, "itemWidth": 20, "itemHeight": 140, "align": "auto", "textGap": 10, "hoverLink": True, "z": 4,
      "padding": 0, "backgroundColor": "rgba(0,0,0,0)", "borderColor": "#ccc", "indicatorSize": "50%",
      "changed_name_key": {"id_": "id", "type_": "type", "min_": "min", "max_": "max", "range_": "range"}}),
    (PiecewiseHuescale, (None, None, 3, [{"min": 0}]), dict(textStyle=ts),
     {"show": True, "color": COLORS, **AUTO4, "splitNumber": 3, "pieces": [{"min": 0}], "itemWidth": 20,
      "itemHeight": 14, "align": "auto", "textGap": 10, "hoverLink": True, "z": 4, "padding": 5,
      "backgroundColor": "rgba(0,0,0,0)", "borderColor": "#ccc", "textStyle": TEXT_STYLE, "selectedMode": "multiple",
      "orient": "vertical", "itemGap": 10, "itemSymbol": "roundRect",
      "changed_name_key": {"id_": "id", "type_": "type", "min_": "min", "max_": "max"}}),
    (RangelensInside, ("inside", True), dict(end=None, zoomOnMouseWheel=False),
     {"type": "inside", "disabled": True, "filterMode": "filter", "throttle": 100, "zoomOnMouseWheel": False,
      "moveOnMouseMove": True, "preventDefaultMouseMove": True, "changed_name_key": {"type_": "type"}}),
    (RangelensSlider, ("z1", False, "inside"), dict(textStyle=ts, dataBackground={"a": 1}),
     {"type": "inside", "filterMode": "filter", "end": 100, "throttle": 100, "id": "z1", "show": False,
      "dataBackground": {"a": 1}, "borderColor": "#ddd", "handleSize": "100%", "moveHandleSize": 7,
      "labelPrecision": "auto", "showDetail": True, "showDataShadow": "auto", "realtime": True,
      "textStyle": TEXT_STYLE, "z": 2, "brushSelect": True}),
    (Brush, ("b1", None), dict(seriesIndex=[0, 2], throttleDelay=None),
     {"id": "b1", "seriesIndex": [0, 2], "brushType": "rect", "brushMode": "single", "transformable": True,
      "throttleType": "fixRate", "removeOnClick": True, "z": 10000, "changed_name_key": {"id_": "id"}}),
    (Animation, (False, None) + (None,) * 6 + (500, None), {},
     {"animation": False, "stateAnimation": {"duration": 500, "easing": None}}),
    (Canvasdim, (1000, 500), {}, {"height": 500, "width": 1000}),
    (Canvasdim, (0,), dict(height=None), {"width": 0}),
]


@pytest.mark.parametrize("cls, args, kwargs, expected", CASES, ids=[c[0].__name__ for c in CASES])
def test_options_set(cls, args, kwargs, expected):
    assert list(cls(*args, **kwargs).get_params().items()) == list(expected.items())


@pytest.mark.parametrize("cls", DEFAULTS, ids=named)
def test_class_shape(cls):
    # A plain class with the constructor and get_params, every option positional-or-keyword and optional.
    assert cls.__bases__ == (object,)
    assert sorted(k for k in vars(cls) if not k.startswith("__")) == ["get_params"]
    params = list(inspect.signature(cls).parameters.values())
    assert len(params) == ARITY[cls]
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is not p.empty for p in params)
    # An instance has no attribute ending in an underscore, and its whole state survives pickling.
    c = cls()
    assert not [k for k in vars(c) if k.endswith("_")]
    assert list(pickle.loads(pickle.dumps(c)).get_params().items()) == list(c.get_params().items())


@pytest.mark.parametrize("module, names", MODULES.items(), ids=[m.__name__.rsplit(".", 1)[1] for m in MODULES])
def test_module_defines_only_its_classes(module, names):
    assert sorted(k for k in vars(module) if not k.startswith("__")) == sorted(names)


BAD_CALLS = [
    (TextStyle, (), dict(align="left")),
    (Title, (), dict(id="x")),
    (Legend, (), dict(type="scroll")),
    (Grid, (), dict(id="g")),
    (Grid3D, (), dict(id_="g")),
    (Grid3D, (), dict(tooltip={})),
    (Toolbox, (), dict(id="t")),
    (ContinuousHuescale, (), dict(min=0)),
    (ContinuousHuescale, (), dict(seriesIndex=0)),
    (PiecewiseHuescale, (), dict(range_=[0, 1])),
    (RangelensInside, (), dict(id_="z")),
    (Animation, (), dict(stateAnimation={})),
    (Brush, ("b",), dict(id_="b")),
] + [(cls, (None,) * (n + 1), {}) for cls, n in ARITY.items()]


@pytest.mark.parametrize("cls, args, kwargs", BAD_CALLS, ids=lambda v: getattr(v, "__name__", ""))
def test_argument_errors(cls, args, kwargs):
    with pytest.raises(TypeError):
        cls(*args, **kwargs)


@pytest.mark.parametrize("cls", DEFAULTS, ids=named)
def test_get_params_takes_no_argument(cls):
    with pytest.raises(TypeError):
        cls().get_params(True)


class Nested:
    """An option object of someone else's: anything with a get_params qualifies."""

    def __init__(self, value):
        self.value = value

    def get_params(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


class OptionDict(dict):
    """A builtin's subclass qualifies too."""

    def get_params(self):
        return {"from": "get_params"}


class BrokenLookup:
    @property
    def get_params(self):
        raise RuntimeError("no")


EXPANDING = [cls for cls in DEFAULTS if cls not in (TextStyle, SubTextStyle)]


@pytest.mark.parametrize("cls", EXPANDING, ids=named)
def test_expanding_form(cls):
    c = cls()
    inner = {"k": ts}
    held = [ts]
    broken = BrokenLookup()
    c.nested, c.none_result, c.plain, c.held, c.broken = ts, Nested(None), inner, held, broken
    c.subclass = OptionDict(a=1)
    out = c.get_params()
    assert out["nested"] == TEXT_STYLE and out["subclass"] == {"from": "get_params"}
    assert "none_result" in out and out["none_result"] is None  # only attribute values are tested for None
    assert out["plain"] is inner and out["held"] is held and out["held"][0] is ts  # containers are not entered
    assert out["broken"] is broken  # a failing lookup counts as no get_params
    assert list(out)[-6:] == ["nested", "none_result", "plain", "held", "broken", "subclass"]


def test_nested_expansion_goes_one_level_at_a_time():
    # A legend's tooltip expands its own text style; a title's text style keeps whatever it holds.
    tip = Tooltip(textStyle=TextStyle(color=Nested({"deep": 1})))
    assert Legend(tooltip=tip).get_params()["tooltip"]["textStyle"]["color"].value == {"deep": 1}
    assert Toolbox(iconStyle=Nested({"borderColor": "#000"})).get_params()["iconStyle"] == {"borderColor": "#000"}


@pytest.mark.parametrize("cls", [TextStyle, SubTextStyle], ids=named)
def test_plain_form_keeps_objects(cls):
    s = cls()
    obj = Nested({"x": 1})
    s.color = obj
    out = s.get_params()
    assert out["color"] is obj
    assert out is not s.get_params() and out == s.get_params()


@pytest.mark.parametrize("error", [ValueError("bad nested"), KeyError("k")])
def test_nested_error_propagates(error):
    with pytest.raises(type(error)):
        Title(textStyle=Nested(error)).get_params()
    with pytest.raises(TypeError):
        Title(textStyle=TextStyle).get_params()  # a class where an instance belongs: unbound get_params


@pytest.mark.parametrize("cls", DEFAULTS, ids=named)
def test_attributes_are_live(cls):
    c = cls()
    first = next(iter(vars(c)))
    value = getattr(c, first)
    setattr(c, first, None)
    assert first not in c.get_params()
    setattr(c, first, value if value is not None else "again")
    assert next(iter(c.get_params())) == first  # back in its former place
    c.added = 1
    assert list(c.get_params())[-1] == "added"
    delattr(c, first)
    assert first not in c.get_params()
    if "changed_name_key" in vars(c):
        assert c.changed_name_key is not cls().changed_name_key
        c.changed_name_key = None
        assert "changed_name_key" not in c.get_params()


def test_brush_z_returns_to_its_place():
    b = Brush()
    b.z = None
    assert "z" not in b.get_params()
    b.z = 5
    assert list(b.get_params())[-2:] == ["z", "changed_name_key"]


@pytest.mark.parametrize("cls, name, param", [(Brush, "toolbox", 1), (ContinuousHuescale, "color", 3),
                                              (PiecewiseHuescale, "color", 29)], ids=["brush", "continuous",
                                                                                        "piecewise"])
def test_list_defaults_are_fresh_per_instance(cls, name, param):
    default = cls.__init__.__defaults__[param]
    a, b = cls(), cls()
    assert getattr(a, name) == default and getattr(a, name) is not default and getattr(a, name) is not getattr(b, name)
    a.get_params()[name].append("changed")  # an emitted list is the instance's own
    assert getattr(a, name)[-1] == "changed"
    assert b.get_params()[name] == cls().get_params()[name] == default and "changed" not in default
    mine = ["x"]
    assert cls(**{name: mine}).get_params()[name] is mine  # a list a caller passes is kept as that list


def test_animation_state_dictionary():
    a = Animation(duration=None, easing=None)
    assert a.get_params()["stateAnimation"] == {"duration": None, "easing": None}
    assert not hasattr(a, "duration") and Animation().stateAnimation is not Animation().stateAnimation
    a.duration = 10  # a new attribute, not the state's
    assert list(a.get_params().items())[-1] == ("duration", 10) and a.stateAnimation["duration"] is None
    assert list(Animation(animationThreshold=None).get_params()) == [k for k in DEFAULTS[Animation]
                                                                     if k != "animationThreshold"]


def test_values_are_stored_as_passed():
    style_dict, feature = {"color": "red"}, {"saveAsImage": {"inner": ts}}
    t = Title(textStyle=style_dict)
    assert t.get_params()["textStyle"] is style_dict
    assert Toolbox(feature=feature).get_params()["feature"] is feature
    assert Grid3D(viewControl=feature).get_params()["viewControl"] is feature
    weird = object()
    assert Canvasdim(width=weird).get_params()["width"] is weird


def test_every_component_draws_in_one_chart(browser):
    option = {
        "chart_id": "components",
        "title": Title(text="Components", subtext="all of them", textStyle=TextStyle(),
                       subtextStyle=SubTextStyle()).get_params(),
        "tooltip": Tooltip(trigger="axis", textStyle=TextStyle(fontSize=12)).get_params(),
        "legend": Legend(data=["bars"], tooltip=Tooltip()).get_params(),
        "grid": Grid(right="50%", tooltip=Tooltip()).get_params(),
        "grid3D": Grid3D(left="55%", viewControl={"autoRotate": False}).get_params(),
        "toolbox": Toolbox(feature={"saveAsImage": {}, "dataZoom": {}}, iconStyle=Nested({"borderColor": "#555"}),
                           tooltip=Tooltip()).get_params(),
        "visualMap": [ContinuousHuescale(min_=0, max_=5, dimension=1, textStyle=TextStyle()).get_params(),
                      PiecewiseHuescale(min_=0, max_=5, left="right", textStyle=TextStyle()).get_params()],
        "dataZoom": [RangelensInside(xAxisIndex=0).get_params(),
                     RangelensSlider(xAxisIndex=0, textStyle=TextStyle()).get_params()],
        "brush": Brush(xAxisIndex=0).get_params(),
        **Animation().get_params(),
        "canvasdim": Canvasdim(width=900, height=500).get_params(),
        "xAxis": {"type": "category", "data": ["a", "b", "c"]},
        "yAxis": {"type": "value"},
        "xAxis3D": {}, "yAxis3D": {}, "zAxis3D": {},
        "series": [{"type": "bar", "name": "bars", "data": [1, 3, 2]},
                   {"type": "scatter3D", "data": [[0, 1, 2], [1, 2, 3]]}],
    }
    probe = browser.assert_draws(option)
    assert (probe["width"], probe["height"]) == (900, 500)


def test_figure_blocks_are_built_by_the_components(monkeypatch):
    from veltora.plotvane.plot import result
    from veltora.plotvane.plot.series import Tracestrand

    built = []

    def recorded(cls):
        @functools.wraps(cls.__init__)
        def __init__(self, *args, **kwargs):
            built.append(cls.__name__)
            cls.__init__(self, *args, **kwargs)

        return type(cls.__name__, (cls,), {"__init__": __init__})

    for name in ["Title", "Tooltip", "Legend", "Grid", "Toolbox", "ContinuousHuescale", "PiecewiseHuescale"]:
        monkeypatch.setattr(result, name, recorded(getattr(result, name)))

    fig = result.Figure(series=[Tracestrand(data=[[0, 1], [1, 2]])])
    fig.set_title("Hello", top=5)
    fig.set_tooltip(precision=3)
    fig.set_legend(orient="vertical", title="Models")  # "title" is no legend option: carried as is
    fig.set_toolbox()
    fig.set_huescale(map_min=0, map_max=3)
    option = fig.render()
    assert {"Title", "Tooltip", "Legend", "Grid", "Toolbox", "ContinuousHuescale"} <= set(built)
    assert option["title"] == {"text": "Hello", "left": "center", "top": 5}
    assert option["legend"] == {"show": True, "type": "scroll", "orient": "vertical", "right": 0, "top": "middle",
                                "title": "Models"}
    assert option["toolbox"] == {"show": True, "feature": {"saveAsImage": {}}}
    assert option["visualMap"][0]["type"] == "continuous" and option["visualMap"][0]["min"] == 0
    # Only what the figure chose: no component default and no bookkeeping entry reaches the chart.
    assert "changed_name_key" not in str(option) and "popup" not in option["toolbox"]

    fig.set_huescale(type="piecewise", map_min=0, map_max=3)
    assert fig.render()["visualMap"][0]["type"] == "piecewise" and built[-1] == "PiecewiseHuescale"
