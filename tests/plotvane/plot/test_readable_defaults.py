"""What the figure adds so a chart can be read without its table: legends of the groups, rounded labels, axis
names clear of the tick labels, every label of a short category axis, one colour per series."""
import json

import numpy as np
import pytest

import veltora.plotvane as pv

RNG = np.random.default_rng(3)
V = RNG.normal(size=90)
W = RNG.normal(size=90)
G = np.array(["north", "south", "west"])[np.arange(90) % 3]
CATS = np.array(list("abcdef"))[np.arange(90) % 6]

PLOTS = {
    "dotfield": lambda lab: pv.dotfield(V, W, lab, smoother_order=1),
    "traceview": lambda lab: pv.traceview(np.sort(V), W, lab),
    "histplot": lambda lab: pv.histplot(V, label=lab),
    "smoothview": lambda lab: pv.smoothview(V, label=lab),
    "whiskerview": lambda lab: pv.whiskerview(CATS, V * 10, label=lab),
    "columnview": lambda lab: pv.columnview(CATS, np.abs(W), lab),
}


@pytest.mark.parametrize("plot", PLOTS)
def test_labelled_plots_show_a_legend_of_their_groups_and_one_group_none(plot):
    labelled = PLOTS[plot](G).render()
    assert labelled["legend"]["show"] is True
    names = {s.get("name") for s in labelled["series"] if s.get("data")}
    assert {"north", "south", "west"} <= names
    assert "legend" not in PLOTS[plot](None).render()


def test_a_legend_the_caller_set_is_kept():
    fig = pv.dotfield(V, W, G)
    fig.set_legend(orient="vertical")
    assert fig.render()["legend"]["orient"] == "vertical"


def cells(option):
    (series,) = option["series"]
    return series["data"], series


def test_heat_map_cell_labels_are_rounded_and_kept_apart():
    matrix = np.array([[252983.1579, 1.234567], [-0.000123456, 12.5], [np.nan, 1000000.0]])
    fig = pv.heatmap(matrix, show_label=True)
    data, series = cells(fig.render())
    texts = [item["label"]["formatter"] for item in data]
    assert texts == ["252,983", "1.235", "-0.0001235", "12.5", "", "1,000,000"]
    assert [item["value"][:2] for item in data] == [[i, j] for i in range(3) for j in range(2)]
    assert data[0]["value"][2] == 252983.1579  # the value itself is not rounded
    assert series["labelLayout"] == {"hideOverlap": True} and all(6 <= i["label"]["fontSize"] <= 12 for i in data)
    assert series["label"] == {"show": True} and fig.series[0].label == {"show": True}  # as given
    plain, _ = cells(pv.heatmap(matrix).render())
    assert plain[0] == [0, 0, 252983.1579]


def test_value_grid_labels_are_rounded_and_the_inverted_axis_names_clear_them():
    effect = np.arange(100.0).reshape(10, 10)
    fig = pv.heatmap(effect, extent=[0.0, 1000000.0, 100000.0, 500000.0])
    fig.set_xaxis(axis_name="Balance")
    fig.set_yaxis(axis_name="Income")
    option = fig.render()
    x, y = option["xAxis"][0], option["yAxis"][0]
    assert y["data"][1] == "144,444" and x["data"][1] == "111,111"
    assert all(isinstance(t, str) for t in x["data"] + y["data"])
    assert y["nameLocation"] == "middle" and y["nameGap"] >= 7 * len("500,000")
    assert x["nameLocation"] == "middle" and x["nameGap"] >= 12


@pytest.mark.parametrize("n, interval", [(7, 0), (30, 0), (31, None)])
def test_short_category_axes_show_every_label(n, interval):
    names = [f"feature_{k}" for k in range(n)]
    fig = pv.heatmap(np.eye(n))
    fig.set_xaxis(data=names)
    fig.set_yaxis(data=names)
    option = fig.render()
    for axis in (option["xAxis"][0], option["yAxis"][0]):
        assert axis.get("axisLabel", {}).get("interval") == interval
    if n == 7:
        assert option["xAxis"][0]["axisLabel"].get("rotate") in (None, 30)


def test_series_take_the_colour_of_their_bars_so_the_legend_matches():
    option = pv.columnview(np.r_[CATS[:6], CATS[:6]], np.arange(12.0), np.repeat(["train", "test"], 6)).render()
    for series in option["series"]:
        colours = {item["itemStyle"]["color"] for item in series["data"]}
        assert colours == {series["itemStyle"]["color"]}
    assert option["series"][0]["itemStyle"]["color"] != option["series"][1]["itemStyle"]["color"]


def test_rendering_twice_gives_the_same_option():
    fig = pv.heatmap(np.array([[1.5, 2.25], [3.125, 4.0]]), show_label=True)
    first, second = fig.render(), fig.render()
    first.pop("chart_id"), second.pop("chart_id")
    assert json.dumps(first, allow_nan=False) == json.dumps(second, allow_nan=False)


@pytest.mark.parametrize("orient, line", [("vertical", "add_hline"), ("horizontal", "add_vline")])
@pytest.mark.parametrize("at", [0.8, -0.4])
def test_reference_lines_are_inside_the_axis_range_and_bars_start_at_zero(orient, line, at):
    fig = pv.columnview(["a", "b", "c"], [0.31, 0.5, 0.42], orient=orient)
    getattr(fig, line)(at)
    option = fig.render()
    axis = option["yAxis" if orient == "vertical" else "xAxis"][0]
    assert axis["min"] <= min(0, at) and axis["max"] >= max(0.5, at)


@pytest.mark.parametrize("top, written, shown, labels", [
    (0.35000000000000003, 0.35, None, None),   # the end itself written short: every engine prints "0.35"
    (0.35, 0.35, None, None),
    (0.37, 0.37, None, None),                  # off the grid, but a step of 0.1 keeps it clear of 0.3: labelled
    (0.31000000000000005, 0.31, False, None),  # short, and no nice step keeps it clear of the grid: left out
    (0.3500000001, 0.3500000001, None, [0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35]),  # four digits: listed
])
def test_an_axis_end_that_would_be_written_digit_by_digit_is_written_short(top, written, shown, labels):
    fig = pv.columnview(np.array(["a", "b"]), np.array([0.1, 0.3]))
    fig.set_yaxis(min=0.0, max=top)
    axis = fig.render()["yAxis"][0]
    label = axis.get("axisLabel", {})
    assert axis["max"] == written and json.dumps(axis["max"]) == repr(written)
    assert label.get("showMaxLabel") is shown and label.get("customValues") == labels


# ---- axis ends: bounds the data keep to, and limits kept as given -------------------------------------------

def line_axis(y, ylim=None):
    from veltora.plotvane.plot.result import Figure
    from veltora.plotvane.plot.series.tracestrand import Tracestrand

    fig = Figure(series=[Tracestrand(data=[[i, v] for i, v in enumerate(y)], ylim=ylim)])
    return fig.render()["yAxis"][0]


@pytest.mark.parametrize("y, ends", [
    ([0.0, 1.2, 2.6], (0.0, 3.0, 0.5)),          # from 0 (a density): not below it
    ([-2.6, -1.0, -0.01], (-3.0, 0.0, 0.5)),     # below 0 only: not above it
    ([-1.2, 0.3, 2.6], (-2.0, 3.0, 1.0)),        # across 0: both sides
    ([0.55, 0.8, 1.0], (0.5, 1.0, 0.1)),         # a score up to 1 (an AUC): not past it
    ([0.02, 0.5, 0.98], (0.0, 1.0, 0.2)),        # a share: within [0, 1]
    ([-0.9, 0.2, 0.99], (-1.0, 1.0, 0.5)),       # a correlation: within [-1, 1], on a step that labels both
    ([10.0, 80.0], (0.0, 100.0, 20.0)),
])
def test_found_axis_ends_stop_at_the_bounds_the_data_keep_to(y, ends):
    axis = line_axis(y)
    assert (axis["min"], axis["max"], axis["interval"]) == ends


def test_found_axis_ends_never_cross_a_bound_of_their_data():
    rng = np.random.default_rng(11)
    for _ in range(300):
        scale, shift = 10.0 ** rng.integers(-3, 4), rng.choice([-1.0, 0.0, 1.0])
        y = (rng.random(rng.integers(2, 30)) + shift) * scale
        if rng.random() < 0.3:
            y = np.clip(y / scale, -1, 1)  # scores, shares and correlations
        axis = line_axis(y.tolist())
        lo, hi, step = axis["min"], axis["max"], axis["interval"]
        assert lo <= y.min() and hi >= y.max(), (y, axis)
        assert (y.min() < 0 or lo >= 0) and (y.max() > 0 or hi <= 0), (y, axis)
        assert (y.min() < -1 or y.max() > 1) or (lo >= -1 and hi <= 1), (y, axis)
        assert np.allclose([lo / step, hi / step], np.round([lo / step, hi / step]), atol=1e-6) or \
            lo in (-1, 0, 1) or hi in (-1, 0, 1), (y, axis)


@pytest.mark.parametrize("lim, step", [
    ((-5, 5), 2.5),          # a step that has both ends among its labels
    ((0, 0.725), 0.2),       # none has: 0.725 stands clear of 0.6 and is labelled
    ((0.13, 0.87), 0.1),
    ((-1, 0.5), 0.25),
    ((0.25, 0.75), 0.05),
    ((2, 13), 2.0),
])
def test_a_given_limit_is_kept_and_its_ends_are_labelled(lim, step):
    axis = line_axis([0.3, 0.4], ylim=lim)
    if "interval" in axis:  # the engine ticks min + k * interval: only from an end on the grid
        assert abs(lim[0] / step - round(lim[0] / step)) < 1e-9 and "minInterval" not in axis
        assert (axis["min"], axis["max"], axis["interval"]) == (lim[0], lim[1], step)
    else:  # from an end off it, the engine's own step is held to the step, and it ticks the multiples
        assert (axis["min"], axis["max"], axis["minInterval"], axis["maxInterval"]) == (lim[0], lim[1], step, step)
    label = axis.get("axisLabel", {})
    assert label.get("showMinLabel") is None and label.get("showMaxLabel") is None
    # each end a label of the grid, or at least 0.4 of a step from the grid's first (last) label inside
    k_lo, k_hi = lim[0] / step, lim[1] / step
    assert abs(k_lo - round(k_lo)) < 1e-9 or np.ceil(k_lo) - k_lo >= 0.4 - 1e-9
    assert abs(k_hi - round(k_hi)) < 1e-9 or k_hi - np.floor(k_hi) >= 0.4 - 1e-9


@pytest.mark.parametrize("how", ["set_yaxis lim", "set_yaxis min max"])
def test_limits_set_on_the_axis_are_kept_as_a_line_limit_is(how):
    fig = pv.traceview(np.arange(3.0), np.array([0.1, 0.3, 0.2]))
    if how == "set_yaxis lim":
        fig.set_yaxis(lim=(-5, 5))
    else:
        fig.set_yaxis(min=-5, max=5)
    axis = fig.render()["yAxis"][0]
    assert (axis["min"], axis["max"], axis["interval"]) == (-5, 5, 2.5)
    fig.set_yaxis(interval=4)  # a step of the caller's own stays
    axis = fig.render()["yAxis"][0]
    assert (axis["min"], axis["max"], axis["interval"]) == (-5, 5, 4)
