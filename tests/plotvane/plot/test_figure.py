"""Figures: axes from the series and the caller, chart-level settings, the JSON-safe option, subplots."""
import copy
import json

import numpy as np
import pytest

import veltora.plotvane as pv
from veltora.plotvane.plot import config
from veltora.plotvane.plot.result import Figure, Figure3D, SubPlots
from veltora.plotvane.plot.series import (Columnstrand, Dotstrand, Glowgrid, PictorialColumnstrand, Tracestrand,
                                          Whiskerstrand)
from veltora.plotvane.plot.series.base import SeriesBase, internal_options


def one_of_each():
    """One series of each cartesian type, built the way the plot functions build them."""
    return [
        Tracestrand(data=[[0, 1.0], [1, np.nan], [2, np.float32(3.5)]], name_="line", type_="line",
                    lineStyle={"type": "solid"}, sorted_axis=False, symbol="none", xlim=(0, 2)),
        Columnstrand(type_="bar", name_="bars", data=[{"value": ["a", 2], "visualMap": False}, {"value": ["b", 3]}],
                     data_value=[["a", 2], ["b", 3]], x_value=["a", "b"], orient="vertical", stack="", barGap="0",
                     showBackground=True, backgroundStyle={"color": "rgba(180, 180, 180, 0.2)"}),
        Dotstrand(type_="scatter", name_="dots", data=[[1, 2, 5.0, "p"], [2, np.inf, 9.0, "q"]],
                  symbolSize="array_size", label="show_label", data_dict={"size": 2, "label": 3}, large=True,
                  largeThreshold=500, color="", emphasis={"focus": "none"}),
        Glowgrid(name_="heat", data=[[0, 0, 1.0], [0, 1, np.nan], [1, 0, 2.0], [1, 1, 4.0]], colsize=1,
                 map_range=[1.0, 4.0], row_names=["r1", "r2"], col_names=["c1", "c2"]),
        Whiskerstrand(name_="box", data=[[1, 2, 3, 4, 5], [2, 3, 4, 5, 6]], itemStyle={"color": "#eee"},
                      x_value=["a", "b"], orient="vertical", y_lim=(0, 7)),
        PictorialColumnstrand(name_="out", type_="pictorialBar", data=[["a", 6.5]], symbolPosition="end",
                              symbolSize=8, barGap="50.0%", itemStyle={"color": "red"}),
    ]


def json_round_trip(option):
    return json.loads(json.dumps(option, allow_nan=False))


def test_render_is_plain_json_and_changes_nothing():
    series = one_of_each()[:3]
    shared = Tracestrand().symbolOffset
    before = [copy.deepcopy(vars(s)) for s in series]
    palette = list(config.DEFAULT_SQUENCIAL_PALETTE)
    fig = Figure(series=series)
    fig.set_huescale(map_min=np.float64(5), map_max=9)
    option = fig.render()
    assert json_round_trip(option) == option                  # plain JSON, nothing NaN or numpy
    assert isinstance(option["chart_id"], str) and option["chart_id"]
    line = option["series"][0]
    assert line["data"] == [[0, 1.0], [1, None], [2, 3.5]]
    for s, b in zip(series, before):
        assert set(vars(s)) == set(b)
        for k, v in b.items():
            np.testing.assert_equal(getattr(s, k), v)
    assert Tracestrand().symbolOffset is shared == [0, 0]
    assert config.DEFAULT_SQUENCIAL_PALETTE == palette
    option["visualMap"][0]["inRange"]["color"].append("#000")  # the option is the caller's own copy
    line["symbolOffset"] = None
    assert config.DEFAULT_SQUENCIAL_PALETTE == palette and shared == [0, 0]
    again = fig.render()
    assert again["chart_id"] != option["chart_id"] and again["series"][0]["data"] == line["data"]


def test_line_and_bar_render_serialises_strictly():
    fig = Figure(series=[Tracestrand(data=[[1, np.nan], [2, np.inf], [3, -np.inf]]),
                         Columnstrand(data=np.array([[1.0, 2.0], [2.0, np.nan]]))])
    text = json.dumps(fig.render(), allow_nan=False)
    assert "NaN" not in text and "Infinity" not in text


def test_series_entries_hold_engine_options_only():
    option = Figure(series=one_of_each()).render()
    entries = option["series"]
    assert [e["type"] for e in entries] == ["line", "bar", "scatter", "heatmap", "boxplot", "pictorialBar"]
    assert [e["name"] for e in entries] == ["line", "bars", "dots", "heat", "box", "out"]
    internal = {"x_value", "data_value", "hist", "tooltip_type", "sorted_axis", "xlim", "ylim", "y_lim",
                "tooltip_trigger", "is_text", "ignore_axis", "data_dict", "map_range", "extent", "colsize",
                "hierarchical_sorted_idx", "row_names", "col_names", "huescale_type", "orient", "endlabel"}
    for entry, series in zip(entries, one_of_each()):
        assert not set(entry) & internal
        assert not {"type_", "id_", "name_"} & set(entry)
        assert None not in entry.values()
        assert not set(entry) & internal_options(series) and internal_options(series) <= internal
    dots = entries[2]
    assert "color" not in dots and "symbolSize" not in dots and "label" not in dots
    assert dots["data"] == [
        {"value": [1, 2, 5.0, "p"], "symbolSize": 5.0, "name": "p",
         "label": {"show": True, "position": "top", "formatter": "{b}"}},
        {"value": [2, None, 9.0, "q"], "symbolSize": 9.0, "name": "q",
         "label": {"show": True, "position": "top", "formatter": "{b}"}}]
    assert entries[1]["data"][0] == {"value": ["a", 2], "visualMap": False}


def test_axes_merge_what_the_series_report():
    box = Whiskerstrand(data=[[1, 2, 3, 4, 5]], x_value=["a", "b"], y_lim=(0, 7))
    outliers = Dotstrand(data=[["a", 100.0]], ignore_axis=True)   # must not stretch the box chart
    empty = Tracestrand(data=[])                                  # empty: no get_axis call at all
    more = Columnstrand(data=[["c", 2]], x_value=["b", "c"])
    fig = Figure(series=[box, outliers, empty, more])
    x, y = fig.xAxis[0].get_params(), fig.yAxis[0].get_params()
    assert x == {"type": "category", "data": ["a", "b", "c"], "splitArea": {"show": False},
                 "splitLine": {"show": False}, "boundaryGap": True}
    lo, hi = Columnstrand(data=[["c", 2]]).get_axis()["y"]["lim"]
    assert (y["type"], y["min"], y["max"]) == ("value", min(0, lo), max(7, hi))
    heat = Figure(series=[Glowgrid(data=[[0, 0, 1]], row_names=["r"], col_names=["c"], extent=None,
                                   hierarchical_sorted_idx=None, map_range=(1, 1))]).render()
    assert heat["yAxis"][0]["inverse"] is True and heat["xAxis"][0]["data"] == ["r"]
    assert heat["visualMap"][0]["min"] == 1 and heat["visualMap"][0]["max"] == 1


def test_caller_settings_win_and_stay():
    fig = Figure(series=[Columnstrand(data=[["a", 2], ["b", 3]], x_value=["a", "b"], orient="horizontal")])
    assert fig.xAxis[0].type == "value" and fig.yAxis[0].data == ["a", "b"]
    fig.set_xaxis(axis_name="score")
    fig.xAxis[0].splitNumber = 3
    fig.yAxis[0].axisLine = {"show": False}
    fig.set_yaxis(axis_type="category", data=["b", "a"], axisLabel_width=80, lim=None)
    fig.add_vline(2.5, line_type="dashed", color="red")
    option = fig.render()
    x, y = option["xAxis"][0], option["yAxis"][0]
    assert x["name"] == "score" and x["nameLocation"] == "middle" and x["splitNumber"] == 3 and x["type"] == "value"
    # (every label of a short category axis is shown by default: interval 0)
    assert y["data"] == ["b", "a"] and y["axisLabel"] == {"width": 80, "interval": 0} and y["axisLine"] == {"show": False}
    line = option["series"][-1]
    assert line["markLine"]["data"] == [{"xAxis": 2.5}]
    assert line["markLine"]["lineStyle"] == {"type": "dashed", "color": "red"}
    fig.set_xaxis(lim=(0.0, 10.0))
    assert (fig.render()["xAxis"][0]["min"], fig.render()["xAxis"][0]["max"]) == (0.0, 10.0)


def test_second_category_axis_by_copies():
    """The bar-and-stem chart: after each set_yaxis the list holds the one axis, copied and concatenated."""
    fig = Figure(series=[Columnstrand(data=[[1.0, "a"], [-2.0, "b"]], data_value=[["a", 1.0], ["b", -2.0]],
                                      x_value=["a", "b"], orient="horizontal", stack="total")])
    fig.set_xaxis(axis_type="value", lim=(-2.5, 2.5))
    fig.set_yaxis(axis_type="category", data=["a", "b"], axisLabel_overflow="none", axisLabel_width=80)
    assert len(fig.yAxis) == 1
    first = copy.deepcopy(fig.yAxis)
    fig.set_yaxis(axis_type="category", data=["0.5", "1.5"], axis_name="", axisLabel_width=120)
    assert len(fig.yAxis) == 1
    fig.yAxis = first + copy.deepcopy(fig.yAxis)
    ys = fig.render()["yAxis"]
    assert [a["data"] for a in ys] == [["a", "b"], ["0.5", "1.5"]]
    assert ys[0]["axisLabel"] == {"overflow": "none", "width": 80, "interval": 0} and ys[1]["axisLabel"]["width"] == 120
    fig.xAxis, fig.yAxis = [], []
    option = fig.render()
    assert option["xAxis"] == [] and option["yAxis"] == []


def test_add_merges_figures_and_second_axes():
    fair = Figure(series=[Tracestrand(data=[[0.1, 0.2], [0.5, 0.3]], name_="fair")])
    fair.set_yaxis(axis_name="fairness", axis_type="value")
    perf = Figure(series=[Tracestrand(data=[[0.1, 0.9], [0.5, 0.8]], name_="perf")])
    perf.set_yaxis(axis_name="performance", axis_type="value")
    fair.add(perf, yaxis_idx=1)
    fair.set_legend()
    fair.set_xaxis(axis_name="Cut-off Value")
    option = fair.render()
    assert [a["name"] for a in option["yAxis"]] == ["fairness", "performance"]
    assert [s.get("yAxisIndex", 0) for s in option["series"]] == [0, 1]
    assert option["legend"]["show"] is True and option["xAxis"][0]["name"] == "Cut-off Value"

    merged = Figure()
    for name, rows in [("Low", [[0, 1], [1, 2]]), ("High", [[0, 3], [1, 5]])]:
        merged.add(Figure(series=[Tracestrand(data=rows, name_=name)]))
    merged.set_tooltip(show=False)
    option = merged.render()
    assert [s["name"] for s in option["series"]] == ["Low", "High"]
    assert option["tooltip"]["show"] is False
    y = option["yAxis"][0]
    assert y["min"] <= 1 and y["max"] >= 5


def test_chart_level_settings():
    fig = Figure(series=[Tracestrand(data=[[1, 2], [2, 3]])])
    fig.set_title("Calibration Curve")
    fig.set_tooltip(precision=4)
    fig.set_legend(orient="vertical")
    fig.set_toolbox(tool_list=["saveAsImage", "dataZoom"])
    fig.add_hline(2.5, line_type="dashed", color="red")
    option = fig.render()
    assert "visualMap" not in option
    assert option["title"]["text"] == "Calibration Curve"
    assert option["tooltip"] == {"trigger": "axis", "axisPointer": {"type": "line"}, "show": True, "precision": 4}
    assert option["legend"]["orient"] == "vertical"
    assert set(option["toolbox"]["feature"]) == {"saveAsImage", "dataZoom"}
    assert option["series"][-1]["markLine"]["data"] == [{"yAxis": 2.5}]

    coloured = Figure(series=[Dotstrand(data=[[1, 2, 0.5], [2, 3, 0.9]]), Tracestrand(data=[[1, 2], [2, 3]])])
    coloured.set_huescale(map_min=0.5, map_max=0.9)
    scale, = coloured.render()["visualMap"]
    assert (scale["min"], scale["max"], scale["dimension"], scale["seriesIndex"]) == (0.5, 0.9, 2, [0])

    radar = Figure(series=[])
    radar.set_radar(np.array(["a", "b", "c"]))
    assert radar.render()["radar"]["indicator"] == [{"name": "a"}, {"name": "b"}, {"name": "c"}]
    parallel = Figure(series=[])
    axes = [{"dim": 0, "name": "x"}]
    parallel.parallelAxis = axes
    assert parallel.parallelAxis is axes and parallel.render()["parallelAxis"] == axes


class Cloud(SeriesBase):
    """A minimal 3-D series for the figure tests (the 3-D series classes come later)."""

    def __init__(self, data):
        SeriesBase.__init__(self, type_="scatter3D", data=data)
        self.coordinateSystem = "cartesian3D"

    def get_axis(self):
        cols = np.array(self.data, dtype=float).T
        return {k: {"axis_type": "value", "lim": (c.min(), c.max())} for k, c in zip("xyz", cols)}


def test_figure3d():
    fig = Figure3D(series=[Cloud([[0, 1, 2, 0.5], [1, 2, 4, 0.7]])], traitledger={"lim_x": (-1, 2), "lim_y": None})
    fig.set_huescale(map_min=0.5, map_max=0.7)
    fig.set_xaxis(axis_name="x", lim=None)
    fig.set_zaxis(axis_name="z")
    fig.grid.boxWidth = 120
    option = fig.render()
    assert (option["xAxis3D"]["min"], option["xAxis3D"]["max"], option["xAxis3D"]["name"]) == (-1, 2, "x")
    assert (option["yAxis3D"]["min"], option["yAxis3D"]["max"]) == (1, 2)
    assert option["zAxis3D"]["name"] == "z" and option["grid3D"]["boxWidth"] == 120
    assert option["visualMap"][0]["dimension"] == 3 and option["series"][0]["coordinateSystem"] == "cartesian3D"


def subplots():
    perf = Figure(series=[Columnstrand(data=[[0.8, "a"], [0.9, "b"]], data_value=[["a", 0.8], ["b", 0.9]],
                                       x_value=["a", "b"], orient="horizontal")])
    perf.set_xaxis(axis_name="AUC")
    perf.xAxis[0].splitNumber = 3
    perf.add_vline(0.85, line_type="dashed", color="red")
    fair = Figure(series=[Columnstrand(data=[[0.1, "a"], [0.3, "b"]], data_value=[["a", 0.1], ["b", 0.3]],
                                       x_value=["a", "b"], orient="horizontal")])
    sub = SubPlots([perf, fair], subplots_grid=[10, 10], sharey="row",
                   subplots_position=[[[1, 5], [0, 9]], [[6, 10], [0, 9]]])
    sub.set_title("group")
    sub.set_yaxis(axis_name="Binning Features", nameLocation="end", nameGap=5)
    sub.set_tooltip(precision=4)
    return sub


def test_subplots_place_each_figure_in_its_grid():
    option = subplots().render()
    assert json_round_trip(option) == option
    assert len(option["grid"]) == 2 and option["grid"][0]["top"] != option["grid"][1]["top"]
    assert [a["gridIndex"] for a in option["xAxis"]] == [0, 1] and [a["gridIndex"] for a in option["yAxis"]] == [0, 1]
    assert [(s["xAxisIndex"], s["yAxisIndex"]) for s in option["series"]] == [(0, 0), (0, 0), (1, 1)]
    assert option["xAxis"][0]["splitNumber"] == 3 and option["xAxis"][0]["name"] == "AUC"
    assert {a["name"] for a in option["yAxis"]} == {"Binning Features"}
    assert option["title"][0]["text"] == "group" and option["tooltip"]["precision"] == 4

    shared = SubPlots([Figure(series=[Dotstrand(data=[[1, 1], [2, 2]])]), Figure(series=[Dotstrand(data=[[1, 10]])])],
                      subplots_grid=[1, 2], sharey="row").render()
    a, b = shared["yAxis"]
    assert (a["min"], a["max"]) == (b["min"], b["max"]) and b["axisLabel"]["show"] is False


@pytest.mark.parametrize("kwargs, error", [
    ({"subplots_position": [[[0, 1], [0, 1]]]}, ValueError),            # one position for two figures
    ({"subplots_grid": [2, 2], "subplots_position": [[[0, 3], [0, 1]], [[0, 1], [1, 2]]]}, ValueError),
    ({"sharey": "diagonal"}, ValueError),
])
def test_subplots_refuse_bad_layouts(kwargs, error):
    figs = [Figure(series=[Dotstrand(data=[[1, 1]])]), Figure(series=[Dotstrand(data=[[1, 1]])])]
    with pytest.raises(error):
        SubPlots(figs, **kwargs).render()


def test_validation_result_shows_rendered_charts_unchanged(shown_charts):
    from veltora.utils.results import ValidationResult
    fig_option = Figure(series=one_of_each()[:2]).render()
    sub_option = subplots().render()
    result = ValidationResult("key", options={"fig": fig_option, "sub": sub_option})
    assert result.get_figure_names() == ["fig", "sub"]
    result.plot(canvasdim=(5, 4))
    assert shown_charts == [{**fig_option, "canvasdim": {"width": 500, "height": 400}},
                            {**sub_option, "canvasdim": {"width": 500, "height": 400}}]


def test_package_exports_the_figures_lazily():
    import subprocess
    import sys
    assert pv.Figure is Figure and pv.SubPlots is SubPlots and pv.Figure3D is Figure3D
    code = "import sys, veltora.plotvane; print('veltora.plotvane.plot.result' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", code], capture_output=True, text=True).stdout.strip() == "False"


def test_every_series_type_draws_in_a_browser(browser):
    options = [Figure(series=[s]).render() for s in one_of_each()[:5]]
    box = Figure(series=one_of_each()[4:])
    box.set_title("box with outliers")
    line = Figure(series=one_of_each()[:1])
    line.add_vline(1)
    line.set_legend()
    options += [box.render(), line.render(), subplots().render()]
    browser.assert_draws(*options)


@pytest.mark.parametrize("series, ends", [
    ([Tracestrand(data=[[0, -1.0], [3, 1.0]]), Columnstrand(data=[["a", 2.0]], x_value=["a"])], (-1.5, 2.5, 0.5)),
    ([Columnstrand(data=[["a", 0.31], ["b", 0.347]], x_value=["a", "b"])], (0.0, 0.4, 0.1)),   # bars from 0
    ([Tracestrand(data=[[0, 0.0], [1, 0.7], [2, 0.69]])], (0.0, 0.8, 0.1)),   # the margin stays on the data's side of 0
    ([Tracestrand(data=[[0, -3.0], [1, -1.0]])], (-3.5, -0.5, 0.5)),
])
def test_value_axes_the_figure_fits_end_on_labels_of_the_grid(series, ends):
    y = Figure(series=series).render()["yAxis"][0]
    assert (y["min"], y["max"], y["interval"]) == ends and "axisLabel" not in y


def test_value_axes_leave_out_end_labels_between_ticks():
    bars = Figure(series=[Columnstrand(data=[["a", 2.0], ["b", 4.0]], x_value=["a", "b"])])
    bars.set_yaxis(lim=(0, 5))
    assert "axisLabel" not in bars.render()["yAxis"][0]          # 0 and 5 are labels of their own
    bars.yAxis[0].axisLabel = {"showMaxLabel": True}
    bars.set_yaxis(lim=(0, 4.6))
    assert bars.render()["yAxis"][0]["axisLabel"] == {"showMaxLabel": True}


def test_render_refuses_what_json_cannot_hold():
    loop = [1.0]
    loop.append(loop)
    fig = Figure(series=[Tracestrand(data=[[0, 1], [1, 2]])])
    fig.series[0].markPoint = {"data": loop}
    with pytest.raises(ValueError, match="nested too deeply"):
        fig.render()
    fig.series[0].markPoint = {"data": [object()]}
    with pytest.raises(TypeError, match="not JSON serializable"):
        fig.render()
    fig.series[0].markPoint = {"data": [{np.int64(3): np.bool_(True), 2.5: np.array([1, 2], dtype=np.uint8)}]}
    assert fig.render()["series"][0]["markPoint"] == {"data": [{"3": True, "2.5": [1, 2]}]}
