"""What a notebook user sees of the 3-D charts and the decision-tree views: drawn on a notebook-like page
(RequireJS, several outputs) at the dashboard's 600 x 600, every label stays inside its canvas, 3-D axes end
on a tick, several groups get a legend and the tree views show the leaves their titles promise; at a notebook's
smaller sizes the tree labels stand apart, from each other, the symbols and the legend."""
import json

import numpy as np
import pandas as pd
import pytest

import veltora.plotvane as pv


# After the charts have drawn: every animation run to its end, then, per chart, its size, the texts of its
# 2-D layers with their boxes in canvas pixels, and (composed with the WebGL layers) the pixels that are not
# white in a band along the canvas edge, where a clipped label or a box too large for the view would show.
_MEASURE = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var out = [];
  document.querySelectorAll(".veltora-chart").forEach(function (el) {
    var chart = echarts.getInstanceByDom(el), zr = chart.getZr();
    zr.storage.getRoots().forEach(function (root) {
      root.stopAnimation && root.stopAnimation(null, true);
      root.traverse && root.traverse(function (e) { e.stopAnimation(null, true); });
    });
    zr.refreshImmediately();
    var texts = [];
    zr.storage.getDisplayList(true).forEach(function (d) {
      if ((d.type !== "text" && d.type !== "tspan") || d.invisible || !d.style || !d.style.text) return;
      var r = d.getBoundingRect().clone(), m = d.getComputedTransform();
      if (m) r.applyTransform(m);
      texts.push({text: String(d.style.text), x: r.x, y: r.y, w: r.width, h: r.height});
    });
    var c = chart.getRenderedCanvas({backgroundColor: "#ffffff", pixelRatio: 1});
    var px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data, edge = 0, ink = 0, band = 3;
    for (var y = 0; y < c.height; y++) for (var x = 0; x < c.width; x++) {
      var i = 4 * (y * c.width + x);
      if (px[i] > 245 && px[i + 1] > 245 && px[i + 2] > 245) continue;
      ink++;
      if (x < band || y < band || x >= c.width - band || y >= c.height - band) edge++;
    }
    out.push({width: chart.getWidth(), height: chart.getHeight(), texts: texts, edge: edge, ink: ink});
  });
  window.__report = out;
}, 150); });
</script>
"""


def measure(browser, *options, size=(6, 6)):
    """Draw the options (one output each) and return what _MEASURE saw of each chart."""
    page = browser.page_of(*options, canvasdim=size) + _MEASURE
    probe = browser.run_page(page)
    assert probe["errors"] == [], probe["errors"]
    assert probe["drawn_all"] == ["true"] * len(options), probe
    assert len(probe["report"]) == len(options)
    return probe["report"]


# Per chart, every drawn tree node: its level (the root is 0), its symbol's box and its label's box (the frame
# included); and the boxes of the legend and the title.
_TREE_BOXES = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var out = [];
  document.querySelectorAll(".veltora-chart").forEach(function (el) {
    var chart = echarts.getInstanceByDom(el), zr = chart.getZr(), model = chart.getModel();
    zr.storage.getRoots().forEach(function (root) {
      root.stopAnimation && root.stopAnimation(null, true);
      root.traverse && root.traverse(function (e) { e.stopAnimation(null, true); });
    });
    zr.refreshImmediately();
    function box(e) {
      var r = e.getBoundingRect().clone(), m = e.getComputedTransform();
      if (m) r.applyTransform(m);
      return {x: r.x, y: r.y, w: r.width, h: r.height};
    }
    var nodes = [], parts = {legend: [], title: []};
    model.eachSeriesByType("tree", function (s) {
      var data = s.getData();
      data.each(function (i) {
        var g = data.getItemGraphicEl(i);
        if (!g || g.invisible || g.ignore) return;
        var symbol = g.getSymbolPath(), label = symbol.getTextContent();
        nodes.push({name: data.getName(i), level: data.tree.getNodeByDataIndex(i).depth - 1, symbol: box(symbol),
                    label: label && !label.invisible && !label.ignore ? box(label) : null});
      });
    });
    ["legend", "title"].forEach(function (type) {
      model.eachComponent(type, function (c) {
        var view = chart.getViewOfComponentModel(c);
        if (view && view.group && view.group.children().length) parts[type].push(box(view.group));
      });
    });
    out.push({width: chart.getWidth(), height: chart.getHeight(), nodes: nodes, legend: parts.legend,
              title: parts.title});
  });
  window.__report = out;
}, 150); });
</script>
"""


def tree_boxes(browser, *options, size):
    """Draw the options at size (width, height) in pixels; per chart, what _TREE_BOXES saw."""
    page = browser.page_of(*options, canvasdim=(size[0] / 100, size[1] / 100)) + _TREE_BOXES
    probe = browser.run_page(page)
    assert probe["errors"] == [], probe["errors"]
    assert probe["drawn_all"] == ["true"] * len(options), probe
    return probe["report"]


def meet(a, b, air=1.0):
    """Do two boxes overlap by more than `air` pixels both ways?"""
    return (min(a["x"] + a["w"], b["x"] + b["w"]) - max(a["x"], b["x"]) > air
            and min(a["y"] + a["h"], b["y"] + b["h"]) - max(a["y"], b["y"]) > air)


def assert_texts_inside(chart, slack=1.0):
    outside = [t["text"] for t in chart["texts"]
               if t["x"] < -slack or t["y"] < -slack or t["x"] + t["w"] > chart["width"] + slack
               or t["y"] + t["h"] > chart["height"] + slack]
    assert outside == [], outside


# ---- decision trees ----------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def tree_results():
    """A regressor whose features have long names (the widest labels at both edges) and a classifier, each with
    its whole tree and one row's path."""
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.decision_tree import (VelDecisionTreeClassifier,
                                                                 VelDecisionTreeRegressor)

    rng = np.random.default_rng(4)
    n = 900
    df = pd.DataFrame({"Outstanding balance at the end of the quarter": rng.normal(size=n) * 1e4,
                       "Number of late payments": rng.integers(0, 9, size=n).astype(float),
                       "Utilization": rng.uniform(size=n)})
    df.loc[rng.random(n) < 0.1, "Utilization"] = np.nan
    df["y"] = df.iloc[:, 0] / 1e4 + np.nan_to_num(df["Utilization"], nan=2.0) + rng.normal(scale=0.1, size=n)
    out = {}
    for name, cls, target, kw in [("regressor", VelDecisionTreeRegressor, df["y"], dict(max_depth=3)),
                                   ("classifier", VelDecisionTreeClassifier, (df["y"] > 0.5).astype(int),
                                    dict(max_depth=7))]:
        ds = Tablehold(name=name)
        ds.load_dataframe(df.assign(y=target), target="y", random_state=0,
                          feature_types={"y": "categorical"} if name == "classifier" else None)
        X, y, _ = ds.get_X_y_data(dataset="train")
        it = cls(name=name, random_state=0, **kw).fit(X, y).interpret(ds)
        out[name] = it.run_global_tree(), it.run_local_tree(sample_index=2)
    return out


def test_tree_views_keep_their_labels_in_the_canvas_and_show_the_promised_leaves(tree_results, browser):
    results = [r for pair in tree_results.values() for r in pair]
    options = [r.options for r in results]
    for o in options:
        json.dumps(o, allow_nan=False)
    charts = measure(browser, *options)
    for r, chart in zip(results, charts):
        assert_texts_inside(chart)
        texts = [t["text"] for t in chart["texts"]]
        series = r.options["series"][0]
        if r.key == "interpret_local_tree":
            # the leaf the title names is drawn, with its value
            assert any(t.endswith(f"{r.value['leaf_value']:.4g} (n=" + t.split("(n=")[-1]) for t in texts
                       if "(n=" in t)
            assert f"{r.value['leaf_value']:.4g}" in r.options["title"]["text"]
        elif series["initialTreeDepth"] == -1:
            # unfolded to the leaves: every leaf value is on the canvas
            leaves = r.table[r.table["Left"] < 0]
            assert sum("(n=" in t for t in texts) == len(leaves)
        else:
            assert "levels unfolded" in r.options["title"]["subtext"]
            assert any(t.startswith("First") for t in texts)  # the note is drawn too
    # the regressor's tree fits whole; the deeper classifier's is unfolded as far as fits, saying so
    assert tree_results["regressor"][0].options["series"][0]["initialTreeDepth"] == -1
    assert tree_results["classifier"][0].options["series"][0]["initialTreeDepth"] >= 0


@pytest.fixture(scope="module")
def credit_tree_views(credit):
    """A depth-6 tree of the credit data: its whole tree and the paths of a few rows (each path 7 levels)."""
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier

    X, y, _ = credit.get_X_y_data(dataset="train")
    it = VelDecisionTreeClassifier(name="Tree", max_depth=6, random_state=0).fit(X, y).interpret(credit)
    return [it.run_global_tree()] + [it.run_local_tree(sample_index=k) for k in (0, 2, 5)]


@pytest.mark.parametrize("size", [(640, 420), (600, 400)])
def test_tree_labels_stand_apart_and_the_note_counts_the_levels_drawn(credit_tree_views, browser, size):
    charts = tree_boxes(browser, *[r.options for r in credit_tree_views], size=size)
    for r, chart in zip(credit_tree_views, charts):
        nodes = chart["nodes"]
        labels = [n["label"] for n in nodes if n["label"]]
        assert len(labels) == len(nodes) > 1
        # no two labels overlap, no label covers a node's circle, each stays on the canvas under the title
        touching = [(a["name"], b["name"]) for i, a in enumerate(nodes) for b in nodes[i + 1:]
                    if meet(a["label"], b["label"])]
        covered = [(a["name"], b["name"]) for a in nodes for b in nodes if meet(a["label"], b["symbol"])]
        assert touching == [] and covered == [], (r.key, touching, covered)
        title_end = max(t["y"] + t["h"] for t in chart["title"])
        assert all(-1 <= b["x"] and b["x"] + b["w"] <= size[0] + 1 and title_end - 1 <= b["y"]
                   and b["y"] + b["h"] <= size[1] + 1 for b in labels), r.key
        # the levels drawn: as many as the note says, or the whole tree (a path: down to its leaf)
        drawn = len({n["level"] for n in nodes})
        levels = r.table["Depth"].max() + 1 if r.key == "interpret_global_tree" else len(r.table)
        note = r.options["title"].get("subtext", "")
        if note:
            assert note.startswith(f"First {drawn} of {levels} levels unfolded"), (note, drawn)
            assert 1 < drawn < levels
        else:
            assert drawn == levels, r.key


@pytest.mark.parametrize("size", [(640, 420), (600, 400)])
def test_the_legend_of_stacked_trees_stays_out_of_them(browser, size):
    trees = [{"name": f"root {k}", "children": [
        {"name": "a", "children": [{"name": "a1"}, {"name": "a2"}]}, {"name": "b"}]} for k in range(2)]
    option = pv.branchview(trees, orient="vertical").render()
    (chart,) = tree_boxes(browser, option, size=size)
    (legend,) = chart["legend"]
    assert len(chart["nodes"]) == 10
    inside = [n["name"] for n in chart["nodes"] if meet(legend, n["symbol"], 0) or meet(legend, n["label"], 0)]
    assert inside == []


def test_several_trees_in_one_figure_have_their_own_colours(browser):
    trees = [{"name": f"root {k}", "children": [{"name": "a"}, {"name": "b"}]} for k in range(3)]
    option = pv.branchview(trees).render()
    colours = [s["itemStyle"]["color"] for s in option["series"]]
    assert len(set(colours)) == 3 and [s["lineStyle"]["color"] for s in option["series"]] == colours
    (chart,) = measure(browser, option)
    assert {"tree: 0", "tree: 1", "tree: 2"} <= {t["text"] for t in chart["texts"]}  # the legend names them


# ---- 3-D charts ------------------------------------------------------------------------------------------

RNG = np.random.default_rng(8)
X, Y = RNG.normal(size=300) * 13.7 + 3.1, RNG.uniform(-0.37, 2.9, size=300)
Z = X * Y / 7
GROUP = np.where(X > 3, "high", np.where(X < -5, "low", "middle"))
_GRID = np.meshgrid(np.linspace(-2, 2, 12), np.linspace(-2, 2, 12))
SURFACE = np.column_stack([_GRID[0].ravel(), _GRID[1].ravel(), np.sin(_GRID[0] * _GRID[1]).ravel()])


def _cube():
    from veltora.data.tablehold import Tablehold

    df = pd.DataFrame({"Outstanding balance": X * 1000, "Utilization ratio of revolving credit": Y,
                       "Number of late payments": np.round(np.abs(Z)), "group": GROUP, "y": X + Y})
    ds = Tablehold(name="cube")
    ds.load_dataframe(df, target="y", feature_types={"group": "categorical"})
    return ds


def _from_zero():
    """Balances, amounts and counts: features that are never below 0, with long names."""
    from veltora.data.tablehold import Tablehold

    df = pd.DataFrame({"Mortgage": np.abs(X) * 1e4, "Balance": np.abs(Y) * 1e3,
                       "Amount Past Due": np.round(np.abs(Z)) * 100, "y": X + Y})
    ds = Tablehold(name="from zero")
    ds.load_dataframe(df, target="y")
    return ds


THREE_D = {
    "cloudtrio": lambda: pv.cloudtrio(X, Y, Z).render(),
    "cloudtrio groups": lambda: pv.cloudtrio(X, Y, Z, label=GROUP).render(),
    "cloudtrio names": lambda: pv.cloudtrio(X, Y, Z, label=GROUP, show_label=True).render(),
    "terrainview": lambda: pv.terrainview(SURFACE * [7.3, 7.3, 3.1]).render(),
    "cubeprobe colour": lambda: _cube().cubeprobe("Outstanding balance", "Utilization ratio of revolving credit",
                                                  "Number of late payments", feature_color="y").options,
    "cubeprobe groups": lambda: _cube().cubeprobe("Outstanding balance", "Utilization ratio of revolving credit",
                                                  "Number of late payments", feature_color="group").options,
    "cubeprobe from 0": lambda: _from_zero().cubeprobe("Mortgage", "Balance", "Amount Past Due").options,
    "cloudtrio from 0": lambda: pv.cloudtrio(np.abs(X), np.abs(Y), np.round(np.abs(Z)), label=GROUP,
                                             show_label=True).render(),
    "terrainview from 0": lambda: pv.terrainview(np.abs(SURFACE) * [7.3, 7.3, 3.1]).render(),
    "cloudtrio about one centre": lambda: pv.cloudtrio(X, Y, Z, label=np.array(list("qrs"))[np.arange(300) % 3],
                                                       show_label=True).render(),
}


@pytest.fixture(scope="module")
def three_d():
    return {name: make() for name, make in THREE_D.items()}


def test_3d_value_axes_end_on_a_tick(three_d):
    for name, option in three_d.items():
        for a in ("xAxis3D", "yAxis3D", "zAxis3D"):
            axis = option[a]
            if axis.get("type", "value") != "value" or "min" not in axis:
                continue
            lo, hi, step = axis["min"], axis["max"], axis["interval"]
            assert step > 0 and (hi - lo) / step <= 6 + 1e-9, (name, a, axis)
            for end in (lo, hi):
                assert abs(end / step - round(end / step)) < 1e-6, (name, a, axis)
                assert len(repr(end)) <= 12, (name, a, end)  # no rounding error written out


def test_3d_axes_of_data_from_0_start_at_0(three_d):
    for name, option in three_d.items():
        if name.endswith("from 0"):
            assert [option[a]["min"] for a in ("xAxis3D", "yAxis3D", "zAxis3D")] == [0, 0, 0], name


def test_3d_groups_have_a_legend(three_d):
    for name in ("cloudtrio groups", "cloudtrio names", "cubeprobe groups"):
        legend = three_d[name]["legend"]
        legend = legend[0] if isinstance(legend, list) else legend
        assert legend.get("show", True) is not False, name
        assert "legend" not in three_d["cloudtrio"] and "legend" not in three_d["terrainview"]
    names = {s["name"] for s in three_d["cloudtrio names"]["series"]}
    assert names == {"high", "low", "middle"}


@pytest.mark.parametrize("size", [(6, 6), (6, 4)])
def test_3d_charts_fit_their_canvas(three_d, browser, size):
    charts = measure(browser, *three_d.values(), size=size)
    for name, chart in zip(three_d, charts):
        assert chart["ink"] > 5000, (name, chart["ink"])  # the box, its points and labels are drawn
        assert chart["edge"] == 0, (name, chart["edge"])  # nothing runs into the edge of the canvas
        assert_texts_inside(chart)  # the 2-D texts: legend, colour scale, title


# Per 3-D chart, every text of its axes as the engine draws it into its texture: the text, the cell it gets (the
# text's box) and where its glyphs reach, measured in the page's own font (baseline at the middle of each line).
# And per series label (the group names of cloudtrio), its text and its place on the canvas with its size.
_AXIS_TEXTS = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var out = [], ctx = document.createElement("canvas").getContext("2d");
  document.querySelectorAll(".veltora-chart").forEach(function (el) {
    var chart = echarts.getInstanceByDom(el), model = chart.getModel(), texts = [], names = [];
    var grid = model.getComponent("grid3D"), view = chart.getViewOfComponentModel(grid);
    view._axes.forEach(function (axis) {
      var els = axis.labelElements.slice();
      if (axis.nameLabelElement) els.push(axis.nameLabelElement);
      els.forEach(function (t) {
        var cell = t.getBoundingRect(), top = Infinity, bottom = -Infinity;
        t.childrenRef().forEach(function (span) {
          if (!span.style || span.style.text == null) return;
          ctx.font = span.style.font;
          ctx.textBaseline = span.style.textBaseline;
          var m = ctx.measureText(String(span.style.text));
          top = Math.min(top, span.style.y - m.actualBoundingBoxAscent);
          bottom = Math.max(bottom, span.style.y + m.actualBoundingBoxDescent);
        });
        texts.push({text: String(t.style.text), cell: [cell.y, cell.y + cell.height], glyphs: [top, bottom]});
      });
    });
    var camera = grid.coordinateSystem.viewGL.camera, vp = grid.coordinateSystem.viewGL.viewport;
    var v = camera.viewMatrix.array, p = camera.projectionMatrix.array;
    function apply(m, q) {
      return [0, 1, 2, 3].map(function (r) { return m[r] * q[0] + m[4 + r] * q[1] + m[8 + r] * q[2] + m[12 + r] * q[3]; });
    }
    // Each axis text's box on the canvas: its sprite's corners, the projected place plus the offsets in pixels.
    var dpr = vp.devicePixelRatio || 1, k = 0;
    view._axes.forEach(function (axis) {
      var geo = axis.labelsMesh.geometry, pos = geo.attributes.position.value, off = geo.attributes.offset.value;
      var w = axis.labelsMesh.worldTransform.array;
      for (var s = 0; 4 * s < pos.length / 3; s++, k++) {
        var box = [Infinity, Infinity, -Infinity, -Infinity];
        for (var c = 4 * s; c < 4 * s + 4; c++) {
          var q = apply(p, apply(v, apply(w, [pos[3 * c], pos[3 * c + 1], pos[3 * c + 2], 1])));
          var sx = (q[0] / Math.abs(q[3]) + 1) / 2 * vp.width + off[2 * c] / dpr;
          var sy = vp.height - ((q[1] / Math.abs(q[3]) + 1) / 2 * vp.height + off[2 * c + 1] / dpr);
          box = [Math.min(box[0], sx), Math.min(box[1], sy), Math.max(box[2], sx), Math.max(box[3], sy)];
        }
        texts[k].box = box;
        texts[k].name = s === axis.labelElements.length;
      }
    });
    model.eachSeriesByType("scatter3D", function (s) {
      var data = s.getData();
      if (!s.get(["label", "show"])) return;
      data.each(function (i) {
        var at = data.getLayout("points"), c = apply(p, apply(v, [at[3 * i], at[3 * i + 1], at[3 * i + 2], 1]));
        ctx.font = (s.get(["label", "fontSize"]) || 12) + "px sans-serif";
        var text = s.getFormattedLabel(i, "normal");
        names.push({text: text, x: vp.x + (c[0] / c[3] + 1) / 2 * vp.width, y: vp.y + (1 - c[1] / c[3]) / 2 * vp.height,
                    w: ctx.measureText(text).width + 6, h: 1.2 * (s.get(["label", "fontSize"]) || 12) + 6});
      });
    });
    out.push({width: chart.getWidth(), height: chart.getHeight(), texts: texts, names: names});
  });
  window.__report = out;
}, 150); });
</script>
"""


def axis_texts(browser, *options, size=(6, 6)):
    page = browser.page_of(*options, canvasdim=size) + _AXIS_TEXTS
    probe = browser.run_page(page)
    assert probe["errors"] == [], probe["errors"]
    assert probe["drawn_all"] == ["true"] * len(options), probe
    return probe["report"]


def _named():
    """The README's road: a user's own names on the axes of a plot and of a figure built from a series."""
    from veltora.plotvane.plot.result import Figure3D
    from veltora.plotvane.plot.series import Cloudstrand

    fig = pv.cloudtrio(np.abs(X) * 1e4, np.abs(Y) * 1e3, np.round(np.abs(Z)) * 100)
    fig.set_xaxis(axis_name="Mortgage")
    fig.set_yaxis(axis_name="Balance")
    fig.set_zaxis(axis_name="hum")
    own = Figure3D(series=[Cloudstrand(data=np.column_stack([X * 1e4, Y * 1e3, Z * 100]).tolist())])
    own.set_xaxis(axis_name="Amount Past Due")
    own.set_zaxis(axis_name="Qjgy")
    return [fig.render(), own.render()]


def test_3d_axis_texts_keep_their_glyphs_whole(three_d, browser):
    """The engine cuts each text to its cell: no glyph of a tick label or an axis name reaches out of it."""
    options = list(three_d.values()) + _named()
    charts = axis_texts(browser, *options)
    for name, chart in zip(list(three_d) + ["named plot", "named figure"], charts):
        assert len(chart["texts"]) > 10, name
        cut = [t for t in chart["texts"]
               if t["glyphs"][0] < t["cell"][0] - 0.5 or t["glyphs"][1] > t["cell"][1] + 0.5]
        assert cut == [], (name, cut)
    drawn = {t["text"] for chart in charts[-2:] for t in chart["texts"]}
    assert {"Mortgage", "Balance", "hum", "Amount Past\nDue", "Qjgy", "Y"} <= drawn


def test_3d_group_names_are_drawn_apart_inside_the_canvas(three_d, browser):
    named = [name for name, option in three_d.items() if any(s.get("label", {}).get("show") for s in option["series"])]
    charts = axis_texts(browser, *[three_d[name] for name in named])
    for name, chart in zip(named, charts):
        names = chart["names"]
        groups = {s["name"] for s in three_d[name]["series"]}
        assert sorted(n["text"] for n in names) == sorted(groups), name
        outside = [n["text"] for n in names if not (n["w"] / 2 <= n["x"] <= chart["width"] - n["w"] / 2
                                                       and n["h"] <= n["y"] <= chart["height"])]
        assert outside == [], (name, outside)
        # boxes (the names' backgrounds, 3 px beyond their glyphs) may touch by a pixel, as elsewhere in the suite
        over = [(a["text"], b["text"]) for i, a in enumerate(names) for b in names[i + 1:]
                if abs(a["x"] - b["x"]) < (a["w"] + b["w"]) / 2 - 1
                and abs(a["y"] - b["y"]) < (a["h"] + b["h"]) / 2 - 1]
        assert over == [], (name, over, names)


def test_3d_axis_names_stand_clear_of_the_tick_labels(three_d, browser):
    """A name, the caller's or the engine's own, prints over no tick label of any axis."""
    options = list(three_d.values()) + _named()
    charts = axis_texts(browser, *options)
    for name, chart in zip(list(three_d) + ["named plot", "named figure"], charts):
        names = [t for t in chart["texts"] if t["name"]]
        labels = [t for t in chart["texts"] if not t["name"]]
        assert len(names) == 3, name
        over = [(a["text"], b["text"]) for a in names for b in labels
                if min(a["box"][2], b["box"][2]) - max(a["box"][0], b["box"][0]) > 1
                and min(a["box"][3], b["box"][3]) - max(a["box"][1], b["box"][1]) > 1]
        assert over == [], (name, over)
