"""Charts that read as their numbers mean, on a notebook-like page: bars from 0, axis ends written as a reader
writes them, colour scales over the finite cells, legends and names for every group, labels that neither
shrink below a readable size nor sit on each other."""
import json

import numpy as np
import pandas as pd
import pytest

import veltora.plotvane as pv
from veltora.factsheet.quillbook import Quillbook

# Every text the chart drew, with its box in page pixels, and the plot area of the first grid.
_TEXTS = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var out = [];
  document.querySelectorAll(".veltora-chart").forEach(function (el) {
    var chart = echarts.getInstanceByDom(el), texts = [];
    chart.getZr().refreshImmediately();
    chart.getZr().storage.getDisplayList(true).forEach(function (d) {
      if (!d.style || typeof d.style.text !== "string" || d.ignore || d.invisible || d.style.text === "") return;
      var local = d.getBoundingRect(), r = local.clone(), m = d.transform || [1, 0, 0, 1, 0, 0];
      r.applyTransform(m);
      var corners = [[local.x, local.y], [local.x + local.width, local.y],
                     [local.x + local.width, local.y + local.height], [local.x, local.y + local.height]];
      texts.push({text: d.style.text, x: r.x, y: r.y, width: r.width, height: r.height,
                  size: d.style.fontSize || 12,
                  corners: corners.map(function (p) { return [m[0] * p[0] + m[2] * p[1] + m[4],
                                                              m[1] * p[0] + m[3] * p[1] + m[5]]; })});
    });
    var grid = chart.getModel().getComponent("grid"), rect = null;
    if (grid && grid.coordinateSystem) {
      var g = grid.coordinateSystem.getRect();
      rect = {x: g.x, y: g.y, width: g.width, height: g.height};
    }
    out.push({texts: texts, grid: rect});
  });
  window.__report = out;
}, 150); });
</script>
"""


def drawn(browser, *options, size=(6, 4), before=""):
    """Draw the chart options on one page (each size[0] x size[1] hundred pixels); per chart, the texts it drew
    and its plot area. `before` goes on the page ahead of the charts."""
    for option in options:
        json.dumps(option, allow_nan=False)
    probe = browser.run_page(before + browser.page_of(*options, canvasdim=size) + _TEXTS)
    assert probe["errors"] == [], probe["errors"]
    assert probe["drawn_all"] == ["true"] * len(options), probe
    return probe["report"]


def _apart(p, q):
    """Do two convex outlines (turned text boxes) stand apart, or overlap by at most a pixel? Separating axes."""
    for poly in (p, q):
        for k in range(len(poly)):
            (x0, y0), (x1, y1) = poly[k], poly[(k + 1) % len(poly)]
            nx, ny = y0 - y1, x1 - x0
            norm = (nx * nx + ny * ny) ** 0.5 or 1.0
            a = [(x * nx + y * ny) / norm for x, y in p]
            b = [(x * nx + y * ny) / norm for x, y in q]
            if min(max(a), max(b)) - max(min(a), min(b)) <= 1:
                return True
    return False


def overlapping(texts):
    """Pairs of drawn texts whose outlines overlap by more than a pixel."""
    return [(a["text"], b["text"]) for i, a in enumerate(texts) for b in texts[i + 1:]
            if not _apart(a["corners"], b["corners"])]


# ---- scales -------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("kind, lim, expected", [
    ("bar", (0.66, 0.68), 0.0),        # bars are read by their length
    ("bar", (-0.3, -0.1), None),       # bars below 0 end there
    ("line", (0.66, 0.68), 0.66),      # a line keeps the limits it was given
])
def test_a_bar_axis_takes_in_zero_whatever_limits_were_set(kind, lim, expected):
    make = pv.columnview if kind == "bar" else pv.traceview
    fig = make(np.array(["a", "b", "c"]), np.array([0.67, 0.671, 0.675]) * np.sign(lim[0]))
    fig.set_yaxis(lim=lim)
    axis = fig.render()["yAxis"][0]
    if lim[0] < 0:
        assert axis["min"] == lim[0] and axis["max"] == 0
    else:
        assert axis["min"] == expected and axis["max"] == lim[1]


def test_a_bar_axis_fitted_to_the_data_takes_in_zero():
    fig = pv.columnview(np.array(["a", "b"]), np.array([0.01065, 0.01076]))
    fig.yAxis[0].scale = True
    axis = fig.render()["yAxis"][0]
    assert axis.get("scale") is False and axis.get("min", 0) == 0


# The value axes as the engine drew them: per chart, per x and y axis, its extent and tick values, and the texts
# drawn on the chart.
_AXES = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var out = [];
  document.querySelectorAll(".veltora-chart").forEach(function (el) {
    var chart = echarts.getInstanceByDom(el), model = chart.getModel(), axes = {}, texts = [];
    chart.getZr().refreshImmediately();
    ["xAxis", "yAxis"].forEach(function (kind) {
      axes[kind] = [];
      for (var i = 0; model.getComponent(kind, i); i++) {
        var axis = model.getComponent(kind, i).axis;
        axes[kind].push({type: axis.type, extent: axis.scale.getExtent(),
                         ticks: axis.type === "value" ? axis.scale.getTicks().map(function (t) { return t.value; }) : null});
      }
    });
    chart.getZr().storage.getDisplayList(true).forEach(function (d) {
      if (d.style && typeof d.style.text === "string" && !d.ignore && !d.invisible && d.style.text) texts.push(d.style.text);
    });
    out.push({axes: axes, texts: texts});
  });
  window.__report = out;
}, 150); });
</script>
"""


def drawn_axes(browser, *options):
    """Per chart option: its axes as drawn at 600 x 400 px ({"xAxis": [...], "yAxis": [...]}, each axis with
    "extent" and "ticks") and the texts drawn."""
    for option in options:
        json.dumps(option, allow_nan=False)
    probe = browser.run_page(browser.page_of(*options) + _AXES)
    assert probe["errors"] == [], probe["errors"]
    assert probe["drawn_all"] == ["true"] * len(options), probe
    return probe["report"]


def _line(y, **lim):
    from veltora.plotvane.plot.result import Figure
    from veltora.plotvane.plot.series.tracestrand import Tracestrand

    x = np.linspace(-3, 3, len(y)) if "xlim" in lim else np.arange(len(y))
    return Figure(series=[Tracestrand(data=[[a, b] for a, b in zip(x, y)], **lim)]).render()


# name, option, (axis kind, what the drawn extent must satisfy), labels that must be drawn
_BOUNDED = [
    ("from 0", lambda: _line([0.0, 1.2, 2.6, 0.4]), ("yAxis", lambda lo, hi: lo == 0 and hi >= 2.6), []),
    ("below 0", lambda: _line([-2.6, -1.0, -0.01]), ("yAxis", lambda lo, hi: hi == 0 and lo <= -2.6), []),
    ("across 0", lambda: _line([-1.2, 0.3, 2.6]), ("yAxis", lambda lo, hi: lo < -1.2 and hi > 2.6), ["0"]),
    ("a score up to 1", lambda: _line([0.55, 0.8, 1.0]), ("yAxis", lambda lo, hi: hi == 1 and lo <= 0.55), ["1"]),
    ("xlim (-5, 5)", lambda: _line(np.sin(np.linspace(-3, 3, 30)), xlim=(-5, 5)),
     ("xAxis", lambda lo, hi: (lo, hi) == (-5, 5)), ["-5", "-2.5", "0", "2.5", "5"]),
    ("xlim (0, 0.725)", lambda: _line(np.sin(np.linspace(-3, 3, 30)), xlim=(0, 0.725)),
     ("xAxis", lambda lo, hi: (lo, hi) == (0, 0.725)), ["0", "0.6", "0.725"]),
    ("xlim (0.13, 0.87)", lambda: _line(np.sin(np.linspace(-3, 3, 30)), xlim=(0.13, 0.87)),
     ("xAxis", lambda lo, hi: (lo, hi) == (0.13, 0.87)), ["0.13", "0.2", "0.8", "0.87"]),
]


def ticks_between_on_a_grid(axis):
    """Are the ticks between the ends of a drawn value axis the multiples of one step (0.2, 0.4, not 0.33, 0.53)?"""
    inner = np.array(axis["ticks"][1:-1])
    if len(inner) < 2:
        return True
    step = inner[1] - inner[0]
    return np.allclose(np.diff(inner), step) and np.allclose(inner / step, np.round(inner / step), atol=1e-6)


def test_drawn_axes_keep_to_the_bounds_of_their_data_and_to_given_limits(browser):
    options = [make() for _, make, _, _ in _BOUNDED]
    for (name, _, (kind, holds), labels), report in zip(_BOUNDED, drawn_axes(browser, *options)):
        axis = report["axes"][kind][0]
        lo, hi = axis["extent"]
        assert holds(lo, hi), (name, axis)
        assert axis["ticks"][0] == lo and axis["ticks"][-1] == hi, (name, axis)  # the ends are ticks
        assert ticks_between_on_a_grid(axis), (name, axis)
        assert set(labels) <= set(report["texts"]), (name, labels, report["texts"])


def test_the_readme_density_and_auc_per_slice_keep_to_their_bounds(credit_pair, browser):
    ds, xgb, glm = credit_pair
    sheet = Quillbook(dataset=ds, model=xgb, models=[xgb, glm], name="readable")
    density = ds.plot("Utilization").options
    slices = [sheet.diagnose_cohortscore(features="Mortgage", bins=29).options,
              sheet.compare_cohortscore(features="Mortgage", bins=29).options]
    reports = drawn_axes(browser, density, *slices)
    lo, hi = reports[0]["axes"]["yAxis"][0]["extent"]
    assert lo == 0 and hi > 0, reports[0]["axes"]
    # the density's x range is kept as the plot gives it, its labels on a grid between the ends
    x_axis = reports[0]["axes"]["xAxis"][0]
    assert x_axis["extent"] == pytest.approx([density["xAxis"][0]["min"], density["xAxis"][0]["max"]])
    assert ticks_between_on_a_grid(x_axis), x_axis
    for option, report in zip(slices, reports[1:]):
        auc = [v for s in option["series"] if s["type"] == "line" for v in s["data"] if v is not None]
        lo, hi = report["axes"]["yAxis"][0]["extent"]
        assert max(auc) <= hi <= 1 and lo <= min(auc), (report["axes"], min(auc), max(auc))
        lo, hi = report["axes"]["yAxis"][1]["extent"]  # the counts' bars
        assert lo == 0, report["axes"]


def without_listed_labels(option):
    """The option as an engine reads it that ignores listed axis labels (customValues), as the one some
    notebooks load does."""
    option = json.loads(json.dumps(option))
    for key in ("xAxis", "yAxis"):
        for axis in option.get(key, []):
            axis.get("axisLabel", {}).pop("customValues", None)
    return option


@pytest.mark.parametrize("lo, hi, labels", [
    (0.35000000000000003, 0.6, [0.35, 0.4, 0.45, 0.5, 0.55, 0.6]),
    (0.7, 0.7250000000000001, [0.7, 0.705, 0.71, 0.715, 0.72, 0.725]),
])
def test_axis_ends_set_by_a_test_are_written_as_a_reader_writes_them(browser, lo, hi, labels):
    fig = pv.traceview(np.array([1.0, 2.0, 3.0]), np.array([0.4, 0.5, 0.55]))
    fig.set_yaxis(lim=(lo, hi), axis_name="AUC")
    option = fig.render()
    axis = option["yAxis"][0]
    # the ends themselves are written short (moved by a rounding error), so every engine prints them short
    assert json.dumps([axis["min"], axis["max"]]) == json.dumps([labels[0], labels[-1]])
    for shown in (option, without_listed_labels(option)):
        texts = [t["text"] for t in drawn(browser, shown)[0]["texts"]]
        assert not [t for t in texts if "0000" in t], texts
        for v in (labels[0], labels[-1]):
            assert f"{v:g}" in texts, texts


def test_the_axis_ends_of_test_charts_are_written_short(credit_pair, browser):
    ds, xgb, glm = credit_pair
    sheet = Quillbook(dataset=ds, model=xgb, models=[xgb, glm], name="readable")
    charts = [sheet.diagnose_fairness(group_config=GROUPS).options["distance"],
              sheet.diagnose_accuracy_table().options,
              sheet.diagnose_robustness().options]
    for chart in charts:
        for axis in chart["yAxis"]:
            for end in ("min", "max"):
                if end in axis and isinstance(axis[end], float):
                    assert len(json.dumps(axis[end])) <= 12, axis
    for report in drawn(browser, *[without_listed_labels(c) for c in charts]):
        assert not [t["text"] for t in report["texts"] if len(t["text"]) > 12 and t["text"][:2] in ("0.", "-0")]


GROUPS = {"Race": {"feature": "Race", "protected": 0.0, "reference": 1.0}}


def test_bar_charts_of_the_tests_start_at_zero(credit_pair):
    ds, xgb, glm = credit_pair
    sheet = Quillbook(dataset=ds, model=xgb, models=[xgb, glm], name="readable")
    charts = {"accuracy": sheet.diagnose_accuracy_table().options,
              "robustness": sheet.diagnose_robustness().options}
    for name, chart in charts.items():
        for s in chart["series"]:
            if s["type"] != "bar":
                continue
            axis = chart["yAxis"][s.get("yAxisIndex", 0)]
            assert axis.get("scale") is False, (name, axis)
            assert axis.get("min", 0) <= 0 <= axis.get("max", 0) or "max" not in axis, (name, axis)


@pytest.mark.parametrize("matrix, colour_range", [
    (np.array([[1.0, np.inf], [2.0, 3.0]]), (1.0, 3.0)),
    (np.array([[-np.inf, 0.5], [np.nan, 2.0]]), (0.5, 2.0)),
    (np.full((2, 2), np.nan), None),
])
def test_a_heat_map_colours_its_finite_cells(browser, matrix, colour_range):
    option = pv.heatmap(matrix, row_names=["a", "b"], col_names=["c", "d"]).render()
    (vm,) = option["visualMap"]
    if colour_range is None:
        assert vm["show"] is False
    else:
        assert (vm["min"], vm["max"]) == colour_range and vm.get("show", True)
    drawn(browser, option)


# ---- legends, names and labels ------------------------------------------------------------------------------

@pytest.mark.parametrize("labels, names", [
    (["A"] * 3 + ["B"] * 3, ["A", "B"]),
    (["A"] * 3 + [np.nan] * 3, ["A", "nan"]),
    (["A"] * 3 + [None] * 3, ["A", "nan"]),
])
def test_a_radar_of_two_groups_has_a_legend_and_names_missing_values_nan(browser, labels, names):
    label = np.array(labels, dtype=object)
    fig = pv.spokeview(list("pqrpqr"), [1, 2, 3, 3, 2, 1], label)
    option = fig.render()
    assert "legend" in option
    assert [item["name"] for item in option["series"][0]["data"]] == names
    assert fig.series[0].data[1]["name"] != "nan"  # the figure keeps the label value; only the option reads "nan"
    texts = [t["text"] for t in drawn(browser, option)[0]["texts"]]
    assert set(names) <= set(texts), texts


def test_one_group_draws_no_radar_legend():
    option = pv.spokeview(list("pqr"), [1, 2, 3], ["A"] * 3).render()
    assert "legend" not in option


def test_compare_charts_name_their_metric(credit_pair):
    ds, xgb, glm = credit_pair
    sheet = Quillbook(dataset=ds, model=xgb, models=[xgb, glm], name="readable")
    resilience = sheet.compare_resilience().options
    fairness = sheet.compare_fairness(group_config=GROUPS).options
    assert resilience["yAxis"][0]["name"] == "AUC"
    assert fairness["fairness"]["yAxis"][0]["name"] == "AIR"
    assert fairness["distance"]["yAxis"][0]["name"] == "KS"


def test_clustered_heat_map_leaves_out_labels_too_small_to_read(browser):
    rng = np.random.default_rng(3)
    big = np.corrcoef(rng.normal(size=(40, 60)))
    names = [f"f{k}" for k in range(40)]
    option = pv.heatmap(big, clustermap=True, show_label=True, row_names=names, col_names=names).render()
    assert option["series"][0]["label"]["show"] is False
    small = pv.heatmap(big[:6, :6], clustermap=True, show_label=True, row_names=names[:6],
                       col_names=names[:6]).render()
    sizes = {item["label"]["fontSize"] for item in small["series"][0]["data"]}
    assert min(sizes) >= 8
    reports = drawn(browser, option, small)
    assert all(t["size"] >= 8 for r in reports for t in r["texts"])


def test_colour_bar_labels_keep_off_the_cells(browser):
    rng = np.random.default_rng(4)
    option = pv.heatmap(rng.normal(size=(8, 8)) * 1000, row_names=list("abcdefgh"), col_names=list("abcdefgh"),
                        show_label=True).render()
    (report,) = drawn(browser, option)
    grid = report["grid"]
    right = grid["x"] + grid["width"]
    ends = {f"{v:.0f}" for v in (option["visualMap"][0]["min"], option["visualMap"][0]["max"])}
    bar = [t for t in report["texts"] if t["text"] in ends and t["x"] > grid["x"] + grid["width"] / 2]
    assert len(bar) == 2, report["texts"]
    assert all(t["x"] >= right for t in bar), (right, bar)


def test_many_category_labels_do_not_overlap(browser):
    rng = np.random.default_rng(6)
    rows = [f"PC{k}" for k in range(1, 18)]
    cols = [f"Feature {k} = level {k % 3}" for k in range(24)]
    option = pv.heatmap(rng.normal(size=(17, 24)), row_names=rows, col_names=cols).render()
    (report,) = drawn(browser, option)
    grid = report["grid"]
    below = [t for t in report["texts"] if t["text"] in rows]
    beside = [t for t in report["texts"] if t["text"] in cols]
    assert below and beside
    assert overlapping(below) == [] and overlapping(beside) == []
    assert grid["height"] > 0


def test_many_components_on_a_narrow_scree_chart_are_thinned_not_stacked(browser):
    from veltora.data.tablehold import Tablehold

    ds = Tablehold(name="BikeSharing")
    ds.load("BikeSharing")
    option = ds.axisprobe(categorical_encoding="onehot").options
    names = [f"PC{k}" for k in range(1, 18)]
    assert names in [a.get("data") for a in option["xAxis"]]
    (report,) = drawn(browser, option, size=(6, 6))
    # the scree bars stand in the right four tenths of the canvas, beside the loadings heat map
    scree = [t for t in report["texts"] if t["text"] in names and t["x"] > 420]
    assert overlapping(scree) == [] and all(t["size"] >= 8 for t in scree)
    shown = sorted((t["text"] for t in scree), key=lambda n: int(n[2:]))
    step = int(shown[1][2:]) - 1
    assert shown == names[::step] and step <= 3, shown  # every k-th component, from the first


def test_value_labels_of_a_lollipop_stay_on_their_rows(browser):
    names = [f"feature {k}" for k in range(8)]
    values = [100000 + k for k in range(8)]
    weights = np.linspace(-1, 1, 8)
    option = pv.lollipane(names, weights, stem_value0=np.minimum(weights, 0) * 1.5,
                          stem_value1=np.maximum(weights, 0) * 1.5, value=np.array(values)).render()
    (report,) = drawn(browser, option)
    at = {t["text"]: t["y"] + t["height"] / 2 for t in report["texts"]}
    for name, value in zip(names, values):
        shown = next(k for k in at if k.replace(",", "") == str(value))
        assert abs(at[name] - at[shown]) < 2, (name, value, at)


def test_text_nan_and_missing_values_are_one_category():
    label = np.array(["a", "nan", np.nan, "a", None, "b"], dtype=object)
    option = pv.columnview(np.array(list("xyzxyz")), np.arange(6.0), label).render()
    assert sorted(s["name"] for s in option["series"]) == ["a", "b", "nan"]


def test_spanprobe_counts_text_nan_with_the_missing_values():
    from veltora.data.tablehold import Tablehold

    df = pd.DataFrame({"c": pd.Series(["a", "nan", None, "b", np.nan, "a", "b", "a"], dtype=object),
                       "x": np.arange(8.0), "y": [0, 1] * 4})
    ds = Tablehold(name="gaps")
    ds.load_dataframe(df, target="y", feature_types={"c": "categorical", "y": "categorical"}, random_state=0)
    option = ds.spanprobe("c").options
    assert option["xAxis"][0]["data"] == ["a", "b", "nan"]
    (bars,) = option["series"]
    assert [item["value"] for item in bars["data"]] == [["a", 37.5], ["b", 25.0], ["nan", 37.5]]


# ---- axis ends and user text ----------------------------------------------------------------------------------

def labels_of_grid(axis):
    """The values the engine labels on a value axis with set ends: the multiples of its interval in between."""
    lo, hi, step = axis["min"], axis["max"], axis["interval"]
    k = np.arange(np.ceil(lo / step - 1e-9), np.floor(hi / step + 1e-9) + 1)
    return k * step


def test_axis_ends_of_test_charts_are_labels_of_the_grid(credit_pair, browser):
    ds, xgb, glm = credit_pair
    sheet = Quillbook(dataset=ds, model=xgb, models=[xgb, glm], name="readable")
    charts = {"compare_cohortscore": sheet.compare_cohortscore(features="Utilization").options,
              "compare_fairness distance": sheet.compare_fairness(group_config=GROUPS).options["distance"],
              "diagnose_cohortsturdy": sheet.diagnose_cohortsturdy(features="Utilization").options}
    for name, chart in charts.items():
        for axis in chart["yAxis"]:
            if "min" not in axis:
                continue
            grid = labels_of_grid(axis)  # the ends themselves are multiples of the step
            assert np.isclose(grid[0], axis["min"]) and np.isclose(grid[-1], axis["max"]), (name, axis)
    for name, report in zip(charts, drawn(browser, *charts.values(), size=(6, 6))):
        numbers = [t for t in report["texts"] if t["text"].replace(".", "").replace(",", "").lstrip("-").isdigit()]
        assert overlapping(numbers) == [], (name, overlapping(numbers))


TEMPLATE = "tpl{b}|{c}|{a}"


def _reference_line():
    fig = pv.traceview(np.array([1.0, 2.0, 3.0]), np.array([0.2, 0.5, 0.4]))
    fig.add_hline(0.3, name=TEMPLATE)
    return fig


@pytest.mark.parametrize("make", [
    lambda: pv.text([1.0, 2.0], [2.0, 2.0], [TEMPLATE, "other"]),
    lambda: pv.dotfield([1, 3, 5, 6], [4, 6, 7, 8], [TEMPLATE] * 2 + ["B"] * 2, show_label="serie"),
    lambda: pv.dotfield([1, 3, 5, 6], [4, 6, 7, 8], [TEMPLATE] * 2 + ["B"] * 2, show_label="point"),
    _reference_line,
], ids=["text", "group label", "point label", "reference line"])
def test_user_text_is_drawn_as_given(browser, make):
    texts = [t["text"] for t in drawn(browser, make().render())[0]["texts"]]
    assert TEMPLATE in texts, texts
    assert [t for t in texts if t.startswith("tpl") and t != TEMPLATE] == [], texts  # no template filled in


# ---- names of reference lines and labels of slices, as read at the sizes charts are shown ----------------------
SIZES = [(6, 6), (6.4, 4.2)]  # a notebook output's 600 px, and a smaller panel


def _inside(text, width, height):
    return all(-0.5 <= x <= width + 0.5 and -0.5 <= y <= height + 0.5 for x, y in text["corners"])


def _lines():
    fig = pv.traceview(np.arange(10), np.sin(np.arange(10) / 2))
    for y, name in [(0.3, "regulatory threshold"), (0.9, "0.123456"), (-0.99, "limit {c}")]:
        fig.add_hline(y, name=name)
    for x, name in [(0, "at the left edge"), (4.5, "midway"), (9, "a long name at the right edge")]:
        fig.add_vline(x, name=name)
    return fig.render(), ["regulatory threshold", "0.123456", "limit {c}", "at the left edge", "midway",
                          "a long name at the right edge"]


def _slice_threshold(credit_pair):
    ds, xgb, _ = credit_pair
    option = Quillbook(dataset=ds, model=xgb, name="readable").diagnose_cohortscore(
        features="Mortgage", bins=5, threshold=0.123456).options
    return option, [f"{0.12:g}"]  # a mark line writes its value to two decimals


@pytest.mark.parametrize("size", SIZES)
def test_every_reference_line_name_is_drawn_whole_inside_the_chart(browser, credit_pair, size):
    for option, names in (_lines(), _slice_threshold(credit_pair)):
        # drawn as they stand once the engine's animation has drawn the lines out
        (report,) = drawn(browser, dict(option, animation=False), size=size)
        width, height = size[0] * 100, size[1] * 100
        shown = [t for t in report["texts"] if t["text"] in names]
        assert sorted(t["text"] for t in shown) == sorted(names), report["texts"]
        assert [t["text"] for t in shown if not _inside(t, width, height)] == [], shown


# A browser without CJK fonts measures the engine's reference glyph narrow (4.4 px at 12 px): the engine then
# guesses label boxes that short, and shows every crowded label.
_NO_CJK_FONTS = """<script>(function () {
  var measure = CanvasRenderingContext2D.prototype.measureText;
  CanvasRenderingContext2D.prototype.measureText = function (text) {
    if (text !== "\\u56fd") return measure.call(this, text);
    var px = /([0-9.]+)px/.exec(this.font);
    return {width: (px ? parseFloat(px[1]) : 12) * 4.4 / 12};
  };
})();</script>
"""

# Each bar's tooltip as shown when it is pointed at.
_TIPS = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var el = document.querySelector(".veltora-chart"), chart = echarts.getInstanceByDom(el), tips = [];
  var n = chart.getOption().xAxis[0].data.length;
  for (var k = 0; k < n; k++) {
    chart.dispatchAction({type: "showTip", seriesIndex: 0, dataIndex: k});
    var tip = Array.prototype.filter.call(el.querySelectorAll("div"),
                                          function (d) { return d.style.zIndex === "9999999"; });
    tips.push(tip.length ? tip[0].textContent : null);
  }
  window.__report = tips;
}, 300); });
</script>
"""


def _glyph_outline(text):
    """A drawn label's outline at least as tall as its font, whatever height the engine measured for it."""
    p0, p1, p2, p3 = (np.array(c, float) for c in text["corners"])
    up = p3 - p0
    tall = np.hypot(*up)
    if tall >= text["size"] or tall == 0:
        return text["corners"]
    grow = up / tall * (text["size"] - tall) / 2
    return [list(p0 - grow), list(p1 - grow), list(p2 + grow), list(p3 + grow)]


@pytest.mark.parametrize("fonts", ["", _NO_CJK_FONTS], ids=["fonts", "no CJK fonts"])
@pytest.mark.parametrize("size", SIZES)
def test_slice_labels_never_overprint_and_each_tooltip_names_its_slice(browser, size, fonts):
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.linear_model import VelLogisticRegression

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"year": rng.integers(1943, 2001, 3000), "x": rng.normal(size=3000)})
    frame["y"] = ((frame.year - 1970) / 20 + frame.x + rng.normal(size=3000) > 0).astype(int)
    ds = Tablehold(name="years")
    ds.load_dataframe(frame, target="y", random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    glm = VelLogisticRegression(name="GLM", feature_names=ds.feature_names, feature_types=ds.feature_types).fit(X, y)
    sheet = Quillbook(dataset=ds, model=glm, models=[glm, glm], name="years")
    for option in (sheet.diagnose_cohortscore(features="year", bins=29).options,
                   sheet.compare_cohortscore(features="year", bins=29).options):
        slices = option["xAxis"][0]["data"]
        assert len(slices) == 29
        (report,) = drawn(browser, option, size=size, before=fonts)
        labels = [dict(t, corners=_glyph_outline(t)) for t in report["texts"] if t["text"] in slices]
        assert len(labels) >= 5 and overlapping(labels) == [], (len(labels), overlapping(labels))
        tips = browser.run_page(fonts + browser.page_of(option, canvasdim=size) + _TIPS)["report"]
        assert len(tips) == 29, tips
        assert all(tip is not None and tip.startswith(name) for tip, name in zip(tips, slices)), tips
